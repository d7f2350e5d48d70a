#include "testkit/testpacing.h"

#include "pc/core/clock.h"
#include "pc/core/machine.h"

namespace pc {

void SteppedPacing::poll() {
  pumpIdleSources();
  deliverInterrupts();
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

SteppedPacing& steppedPacing() {
  static SteppedPacing pacing;
  return pacing;
}

void setTestIdle(std::function<void()> idle) { steppedPacing().idle = std::move(idle); }

}  // namespace pc
