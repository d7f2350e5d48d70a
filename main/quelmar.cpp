// QUELMAR: the menu door as a program on the stand-in PC.
#include "app/menu.h"
#include "main/sysop.h"
#include "pc/boot/boot.h"
#include "runtime/cmdline.h"

int main(int argc, char** argv) {
  pc::openStandardDescriptors();
  // --help, --version and --check run before the machine takes the terminal.
  if (int code; runSysopTool(argc, argv, code)) return code;
  setCommandLine(argc, argv);
  pc::bootMachine();
  runDoor();
}
