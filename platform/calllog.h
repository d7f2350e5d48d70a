// The sysop's call log (QUELMAR_LOG), a service of the machine: one line
// when a call ends, saying why, one when a line cannot be opened, and one per warning. Unset: no log; "syslog": the
// system log, ident quelmar; anything else: a host file, appended a whole line at a time, shared
// safely by many nodes. The door's code reports what it knows when it knows it; nothing of a drop
// file but the caller's name is logged.
#pragma once

#include <string_view>

enum class CallEnd {
  CallerQuit,
  CarrierLost,
  InactivityTimeout,
  TransmitStall,
  SysopHangUp,        // F9
  SysopTerminated,    // F10
  MenuNotNamed,       // no /J: (exit 2)
  MenuFileMissing,    // detail: the menu path
  MenuLineTooLong,    // detail: the menu path
  ChosenFileMissing,  // detail: the chosen file's path
  RuntimeError,       // code: the runtime error number; detail: its text
  StartupError,       // code: the fatal error number; detail: its message
  BoardSignal,        // a signal from outside ended the call
  Exit,               // any other end; code: the exit code
};

// No line known (yet): the call log says so.
constexpr int CallLogLineUnknown = -1;

// Who is on which line: the caller's name as the drop file or /N: gave it,
// and the COM port number (1..4), 0 for a local caller. The first call also
// starts the clock for the minutes used.
void callLogCall(std::string_view callerName, int comPort);

// Writes the line for the end of the call. Only the first end of a run is
// logged, so a report made where the reason is known wins over the generic
// one of the exit path that follows. A carrier lost after a board's signal
// is logged as that signal.
void callLogEnd(CallEnd reason, int code = 0, std::string_view detail = {});

// A signal from outside (SIGHUP, SIGTERM, ...) has been acted on.
void callLogSignal(int signalNumber);

// The line behind a COM port ("COM1") could not be opened, and why.
void callLogLineFailed(std::string_view portName, std::string_view reason);

// A warning for the sysop, as standard error shows it ("warning: TEXT").
void callLogWarning(std::string_view text);

// The end of the call when a signal ends the program at once ("fatal signal
// (SIGXCPU)"), from inside its handler: async-signal-safe, and written
// unless the call's end was logged already. name is the signal's name.
void callLogFatalSignal(const char* name);

// Back to the start: the setting is read again at the next use (tests).
void resetCallLog();
