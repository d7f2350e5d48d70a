// Signals from outside: a board on Linux tells a door that the caller has
// gone with SIGHUP (then SIGTERM); a sysop may press Ctrl-C or Ctrl-\.
//
// The handlers only set a flag. The machine acts on it at its next service
// call: it runs the caller-gone hook (which drops the carrier of every line)
// and gives the door one second by the clock to leave through its own
// carrier paths; after that, or at once when no hook is set, it runs the
// exit handlers (terminal restored) and ends the program with exit code 0.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

namespace pc {

// SIGHUP, SIGTERM, SIGINT and SIGQUIT set the flag; SIGPIPE and SIGXFSZ
// are ignored; every other signal that would end the program is handled as
// keepTerminalForCrash says. Also watches the flag while the door idles.
void installSignalHandlers();
// A write to a closed pipe or connection fails with EPIPE instead of
// ending the program: a lost carrier, never a crash.
void ignoreBrokenPipes();
// Back to the dispositions the signals had before the machine changed them
// (a test runner's or a fuzzer's crash handlers stay in place) and a clear
// flag (tests).
void resetSignals();

void setCallerGoneHook(std::function<void()> hook);

// Acts on a signal that has arrived: called from the machine's services.
void checkSignals();

// The signal that arrived and has not been acted on yet, or 0.
int pendingSignal();

// Terminal settings put back from inside the handler when the program dies
// of any other signal whose default ends it (a crash such as SIGSEGV, even
// of a stack overflow; SIGXCPU; SIGUSR1; a real-time signal), which then
// ends it by that signal after the lock files below are removed and the
// call's end is logged. The keyboard keeps the sysop's terminal here and a
// tty line its own; forget them once restored. SIGXFSZ is ignored: a write
// beyond the file size limit fails (EFBIG).
void keepTerminalForCrash(int fd, const termios& saved);
void forgetTerminalForCrash(int fd);
void keepLockForCrash(const std::string& path);
void forgetLockForCrash(const std::string& path);

}  // namespace pc
