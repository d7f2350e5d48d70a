// QUELMAR: the menu door as a program on the stand-in PC.
#include "app/menu.h"
#include "main/sysop.h"
#include "pc/boot/boot.h"
#include "runtime/cmdline.h"

int main(int argc, char** argv) {
  pc::openStandardDescriptors();
  // QUELMAR_NAME=VALUE words first on the command line are settings, as in
  // the environment, for boards that fill in a port or a path there.
  int settings = takeCommandLineSettings(argc, argv);
  argc -= settings;
  argv += settings;
  // --help, --version and --check run before the machine takes the terminal.
  if (int code; runSysopTool(argc, argv, code)) return code;
  setCommandLine(argc, argv);
  pc::bootMachine();
  runDoor();
}
