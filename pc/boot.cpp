#include "pc/boot.h"

namespace pc {

void bootMachine() {
  bootSerialHardware();
  bootConsoleAndKeyboard();
}

}  // namespace pc
