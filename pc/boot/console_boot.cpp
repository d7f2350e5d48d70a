// Brings up the sysop's side of the machine: signal handling, the console
// on standard output (or where a line has moved it) and the keyboard.
#include "pc/boot/boot.h"
#include "pc/console/console.h"
#include "pc/core/machine.h"
#include "pc/core/signals.h"
#include "pc/keyboard/keyboard.h"

namespace pc {

void bootConsoleAndKeyboard() {
  installSignalHandlers();
  setupConsoleOutput();
  keepCursorOnlyScreenModel();  // the program reads back only the cursor
  int keyboard = keyboardFdRequested();
  if (keyboard >= 0) startKeyboard(keyboard);
  // Exit handlers run last added first: the screen gets its last bytes
  // while the terminal is still as the door set it.
  addExitHandler(drainConsole);
}

}  // namespace pc
