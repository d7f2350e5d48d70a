#include "testkit/testpacing.h"

#include "pc/core/clock.h"
#include "pc/core/fastsend.h"
#include "pc/core/machine.h"
#include "testkit/fakeclock.h"

namespace pc {

void SteppedPacing::poll() {
  if (!lean_ || quietPolls_ % LeanPumpPolls == 0) {
    pumpIdleSources();
    deliverInterrupts();
  }
  if (takeChange()) {
    quietPolls_ = 0;
    changedSinceRelease_ = true;
    return;
  }
  if (++quietPolls_ < QuietPollsBeforeIdle) return;
  idleNow();
}

// Whatever changed up to a release the door takes in on its next look, so
// only changes between two releases keep it from waiting at the second.
// Nothing but the door itself changes anything between two idle procedures
// (see setLean), so a quiet look needs no pump to be sure of it.
void SteppedPacing::timeSliceReleased() {
  if (!lean_) return;
  bool lookWasQuiet = !changedSinceRelease_;
  changedSinceRelease_ = false;
  if (takeChange()) {
    quietPolls_ = 0;
    return;
  }
  if (!lookWasQuiet) return;
  idleNow();
  // What the idle procedure brought is there before the door's next look.
  (void)takeChange();
}

bool SteppedPacing::takeChange() {
  uint32_t t = currentTicks();
  bool changed = t != lastTicks_;
  lastTicks_ = t;
  return takeActivity() || changed;
}

void SteppedPacing::idleNow() {
  quietPolls_ = 0;
  waitAndPump();
  deliverInterrupts();
}

void SteppedPacing::waitAndPump() {
  countIdleWait();
  // The clock moves on, so a tick count the fast window holds would be old.
  closeFastTransmitter();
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
