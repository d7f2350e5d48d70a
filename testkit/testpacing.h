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
  bool asksControllerOnEveryCall() const override { return true; }
  // Starts the count of quiet polls afresh.
  void restart() { quietPolls_ = 0; }
  std::function<void()> idle;

 private:
  void waitAndPump();
  int quietPolls_ = 0;
  uint32_t lastTicks_ = 0;
};

SteppedPacing& steppedPacing();

// Sets the procedure the test machine runs instead of blocking; nullptr:
// a fake clock moves to the next tick.
void setTestIdle(std::function<void()> idle);

}  // namespace pc
