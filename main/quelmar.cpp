// QUELMAR: the menu door as a program on the stand-in PC.
#include "app/menu.h"
#include "pc/boot.h"
#include "runtime/cmdline.h"

int main(int argc, char** argv) {
  setCommandLine(argc, argv);
  pc::bootMachine();
  runDoor();
}
