// The test machine's idle policy. Every poll pumps every idle source and
// asks the interrupt controller, so tests run step by step; a new timer tick
// counts as a change; after QuietPollsBeforeIdle quiet polls the machine,
// instead of blocking, runs the test's idle procedure, which may move the
// fake clock on and inject keys or line bytes.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/core/idle.h"

namespace pc {

class SteppedPacing : public IdlePolicy {
 public:
  void poll() override;
  bool asksControllerOnEveryCall() const override { return !lean_; }
  void timeSliceReleased() override;
  // Starts the count of quiet polls afresh, step by step (not lean).
  void restart() {
    quietPolls_ = 0;
    lean_ = false;
    changedSinceRelease_ = true;
  }
  // Lean stepping, for fuzz drivers that play whole calls, and installs the
  // policy: the fake clock moves after the same quiet polls, but a quiet
  // poll pumps the sources only every LeanPumpPolls, and the controller is
  // asked only when something may have changed a request. Nothing outside
  // the door changes between two idle procedures, so the skipped pumps would
  // find only what the door did itself, which is then seen a few polls later.
  // A door that releases its time slice after a whole look at its input in
  // which nothing changed waits there and then, without the quiet polls.
  void setLean(bool on);
  static constexpr int LeanPumpPolls = 8;
  std::function<void()> idle;

 private:
  // A new tick or activity since the last look, which it takes.
  bool takeChange();
  void idleNow();
  void waitAndPump();
  int quietPolls_ = 0;
  bool lean_ = false;
  bool changedSinceRelease_ = true;
  uint32_t lastTicks_ = 0;
};

SteppedPacing& steppedPacing();

// Sets the procedure the test machine runs instead of blocking; nullptr:
// a fake clock moves to the next tick.
void setTestIdle(std::function<void()> idle);

}  // namespace pc
