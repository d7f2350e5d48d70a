// Brings up the real stand-in PC for the built program: the lines behind
// the COM ports (which may move the local console, for a "stdio" line),
// then the console, the keyboard and the signal handling.
#pragma once

namespace pc {

void bootMachine();

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where a launcher
// closed them), so that nothing the program opens later lands on one of
// them and receives the console's output. Called first thing in main.
void openStandardDescriptors();

// Parts of the boot, provided by the device models.
void bootSerialHardware();      // UARTs, interrupt controllers, lines from QUELMAR_COMn
void bootConsoleAndKeyboard();  // console, keyboard, raw mode, signals

}  // namespace pc
