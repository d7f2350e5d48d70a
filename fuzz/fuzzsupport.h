// Shared by the fuzz targets: a private scratch directory that is the
// current directory and every DOS drive, files written there, a run of door
// code on the test machine, and invariant checks that abort with a message
// (libFuzzer then keeps the input as a crash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "testkit/testmachine.h"

namespace fuzz {

// The scratch directory (host path, no trailing slash). The first call
// creates it, makes it the current directory, removes every other QUELMAR_
// setting from the environment (a text mode or a call log of the shell
// that runs the fuzzer) and maps drives A: to Z: to it (as ".").
const std::string& dir();

// Whether the DOS path that a command-line switch takes from this word
// (after "/X", the digit of /Rn or the two hex digits of /Onn, and one ":")
// stays inside dir(). A rooted path or ".." reaches the host's own
// directories, where other processes (another fuzzer probing the same
// names) create and remove files while the target runs.
bool pathStaysInScratch(std::string_view word);

// Writes bytes to dir()/name and returns the host path.
std::string writeFile(std::string_view name, const uint8_t* data, size_t size);
std::string writeFile(std::string_view name, std::string_view bytes);
// Copies a file of the source tree (path relative to the tree) into dir().
void copySourceFile(std::string_view relative, std::string_view name);

// What start-up promises about the door state when it returns.
void checkStartupAccepted();
// After a fatal error: the exit code is 0 and the error log in dir() holds
// one whole entry of four lines, or nothing for a code without a message.
// Removes the log.
void checkFatalErrorLogged(int code, std::string_view logName);

[[noreturn]] void fail(const char* what, const char* file, int line);

// Runs f on a fresh test machine; the exit code, or -1 when f returned.
template <class F>
int onTestMachine(F&& f) {
  pc::TestMachine machine;
  return pc::exitCodeOf(f);
}

}  // namespace fuzz

#define FUZZ_CHECK(cond)                                  \
  do {                                                    \
    if (!(cond)) ::fuzz::fail(#cond, __FILE__, __LINE__); \
  } while (0)
