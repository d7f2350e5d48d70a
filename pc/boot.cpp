/*
 * Starts the serial side, then console and keyboard, then read watching.
 */
#include "pc/boot.h"

#include "pc/readwatch.h"

namespace pc {

void bootMachine() {
  bootSerialHardware();
  bootConsoleAndKeyboard();
  watchLongReads();
}

}  // namespace pc
