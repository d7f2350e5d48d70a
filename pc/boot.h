// Brings up the real stand-in PC for the built program: the lines behind
// the COM ports (which may move the local console, for a "stdio" line),
// then the console, the keyboard and the signal handling.
#pragma once

namespace pc {

void bootMachine();

// Parts of the boot, provided by the device models.
void bootSerialHardware();     // UARTs, interrupt controllers, lines from QUELMAR_COMn
void bootConsoleAndKeyboard(); // console, keyboard, raw mode, signals

}  // namespace pc
