// Raw mode on terminals: the sysop's terminal while the door runs, and the
// settings a serial line or pty shares with it.
#pragma once

#include <termios.h>

namespace pc {

// Bytes pass unchanged both ways: no echo, no line editing, no CR or NL
// translation, no flow control, no output processing; a read returns as
// soon as one byte is there. The callers add what their terminal needs.
void makeRawSettings(termios& t);

// Puts the terminal on fd in raw mode for the run: the settings above with
// the eighth bit kept and no suspend key; Ctrl-C and the quit key still
// raise their signals. Returns false when fd is not a terminal.
bool enterRawMode(int fd);
// Puts back exactly the settings found; safe to call more than once and
// from a signal handler.
void restoreTerminal();

}  // namespace pc
