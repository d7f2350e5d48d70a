// Program exit and the runtime error of unchecked I/O.
#pragma once

#include <cstdint>

// Runtime error numbers of failed file or console operations; the process
// exit code is the number. Numbers that are shown, logged or exited with are
// constants in a namespace named for their set, as the start-up errors'
// (door/fatal.h); sets of names that are not numbers are scoped enums.
namespace RuntimeError {
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int DiskReadError = 100;
constexpr int DiskWriteError = 101;
constexpr int FileNotOpen = 103;
}  // namespace RuntimeError

// Ends the program with the given exit code.
[[noreturn]] void haltProgram(int code);

// A procedure run once before a runtime error ends the program, as a
// program's exit procedure would be: the serial driver sets it while the
// port is open, so its interrupt handler is handed back on that way out too.
using ExitProc = void (*)();
void setRuntimeErrorExitProc(ExitProc proc);

// Reports "Runtime error N: what" on one line of the local screen and ends
// the program with exit code N.
[[noreturn]] void runtimeError(int code, const char* what);

// The short description of a runtime error number ("File not found").
const char* runtimeErrorText(int code);

// Maps a host errno value to the runtime error number that describes it.
int runtimeErrorFromErrno(int err, int fallback);
