// A test-only program: runs start-up on the command line it is given, with
// the menu door's identifiers, and exits 0 without a word when start-up
// accepts it. Used by the process-level tests of start-up.
#include <bitset>

#include "door/startup.h"
#include "runtime/cmdline.h"
#include "runtime/halt.h"

int main(int argc, char** argv) {
  setCommandLine(argc, argv);
  startDoor("TREVALIN.DOC", "", "QUELMAR.ERR", "QUELMAR", "1.0", std::bitset<256>());
  haltProgram(0);
}
