#include "testkit/testpacing.h"

#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "testkit/fakeclock.h"

namespace pc {

void SteppedPacing::poll() {
  if (!lean_ || quietPolls_ % LeanPumpPolls == 0) {
    pumpIdleSources();
    deliverInterrupts();
  }
  uint32_t t = currentTicks();
  bool changed = t != lastTicks_;
  lastTicks_ = t;
  if (takeActivity() || changed) {
    quietPolls_ = 0;
    return;
  }
  if (++quietPolls_ < QuietPollsBeforeIdle) return;
  quietPolls_ = 0;
  waitAndPump();
  deliverInterrupts();
}

void SteppedPacing::waitAndPump() {
  countIdleWait();
  if (idle) {
    idle();
  } else if (auto* fake = dynamic_cast<FakeClock*>(clockSource())) {
    fake->advanceToNextTick();
  }
  pumpIdleSources();
}

void SteppedPacing::setLean(bool on) {
  lean_ = on;
  setIdlePolicy(this);
}

SteppedPacing& steppedPacing() {
  static SteppedPacing pacing;
  return pacing;
}

void setTestIdle(std::function<void()> idle) { steppedPacing().idle = std::move(idle); }

}  // namespace pc
