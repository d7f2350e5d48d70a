// A bench machine for in-process tests: standard output captured as bytes,
// a fake clock that starts at 2026-01-01 12:00:00 and that idle waits move
// on by one tick, and program exit thrown as pc::ProgramExit.
#pragma once

#include <string>

#include "pc/console.h"
#include "pc/machine.h"

namespace pc {

class Bench {
 public:
  Bench() {
    resetMachine();
    setBenchMode(true);
    setClock(&clock);
    setConsoleCapture(true);
    consoleCaptured().clear();
  }
  ~Bench() {
    setConsoleCapture(false);
    consoleCaptured().clear();
    setClock(nullptr);
    setBenchMode(false);
    resetMachine();
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Everything written to standard output so far.
  const std::string& console() const { return consoleCaptured(); }
  void clearConsole() { consoleCaptured().clear(); }

  FakeClock clock;
};

// Runs f and returns the exit code it ends the program with, or -1 when it
// returns normally.
template <class F>
int exitCodeOf(F&& f) {
  try {
    f();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return -1;
}

}  // namespace pc
