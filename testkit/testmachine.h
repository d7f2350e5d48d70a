// A test machine for in-process tests: standard output captured as bytes
// and drawn on an 80x25 screen model, a fake clock that starts at
// 2026-01-01 12:00:00, keys put in the BIOS keyboard buffer at once or at a
// given fake time, and program exit thrown as pc::ProgramExit.
//
// While the door idles, the test machine moves the fake clock on to the next
// timer tick or to the next scheduled event, whichever comes first, and runs
// the events that have come due. Idling for more than a fake day in all throws
// TestMachineStalled, so a test that forgot a key fails instead of hanging.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console/console.h"
#include "pc/core/machine.h"
#include "pc/core/signals.h"
#include "pc/keyboard/keyboard.h"
#include "testkit/fakeclock.h"
#include "testkit/testpacing.h"

namespace pc {

struct TestMachineStalled : std::runtime_error {
  TestMachineStalled() : std::runtime_error("test machine: the door waited a whole fake day") {}
};

class TestMachine : public IdleSource {
 public:
  TestMachine() {
    resetMachine();
    resetSignals();
    setTestMode(true);
    steppedPacing().restart();
    setIdlePolicy(&steppedPacing());
    setClock(&clock);
    setConsoleCapture(true);
    consoleCaptured().clear();
    resetScreen();
    keyboardClear();
    setTestIdle([this] { idle(); });
    addIdleSource(this);
  }
  ~TestMachine() override {
    removeIdleSource(this);
    setTestIdle(nullptr);
    setIdlePolicy(nullptr);
    keyboardClear();
    resetScreen();
    setConsoleCapture(false);
    consoleCaptured().clear();
    resetSignals();
    setClock(nullptr);
    setTestMode(false);
    resetMachine();
  }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // Everything written to standard output so far.
  const std::string& console() const { return consoleCaptured(); }
  void clearConsole() { consoleCaptured().clear(); }
  // What the local screen shows: 25 lines, trailing blanks cut.
  std::string screen() const { return screenText(); }
  // One row (0..24) of the local screen, all 80 columns.
  std::string screenLine(int row) const { return screenRow(row); }

  // ---- Keys ----
  // Keys in the BIOS buffer now: characters as a US keyboard types them,
  // extended keys as character 0 and a scan code.
  void type(std::string_view text) {
    for (char c : text) keyboardPush(characterKey(static_cast<uint8_t>(c)));
  }
  void pressExtended(uint8_t scanCode) { keyboardPush(BiosKey{0, scanCode}); }
  // The same, arriving once the fake clock has moved on by the given seconds.
  void typeAfter(double seconds, std::string text) {
    after(seconds, [this, text] { type(text); });
  }
  void pressAfter(double seconds, BiosKey key) {
    after(seconds, [key] { keyboardPush(key); });
  }

  // ---- Events ----
  // Runs fn once the fake clock reaches localMicros (or at the next poll if
  // that time has passed).
  void at(int64_t localMicros, std::function<void()> fn) {
    events_.push_back(Event{localMicros, seq_++, std::move(fn)});
  }
  void after(double seconds, std::function<void()> fn) {
    at(clock.localMicros() + static_cast<int64_t>(seconds * 1e6), std::move(fn));
  }
  FakeClock clock;

  // The test machine watches its event list whenever the machine polls.
  bool pump() override { return runDue(); }
  void addPollFds(std::vector<pollfd>&) override {}

 private:
  struct Event {
    int64_t when;
    uint64_t seq;
    std::function<void()> fn;
  };

  bool runDue() {
    if (events_.empty()) return false;
    bool ran = false;
    for (;;) {
      int64_t now = clock.localMicros();
      auto it =
          std::min_element(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
            return a.when != b.when ? a.when < b.when : a.seq < b.seq;
          });
      if (it == events_.end() || it->when > now) return ran;
      auto fn = std::move(it->fn);
      events_.erase(it);
      fn();
      ran = true;
    }
  }

  void idle() {
    int64_t now = clock.localMicros();
    int64_t next = now + microsToNextTick(now);
    for (const Event& e : events_) next = std::min(next, std::max(e.when, now));
    idledMicros_ += next - now;
    if (idledMicros_ > 86400LL * 1000000LL) throw TestMachineStalled();
    clock.advanceMicros(next - now);
    runDue();
  }

  std::vector<Event> events_;
  uint64_t seq_ = 0;
  int64_t idledMicros_ = 0;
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
