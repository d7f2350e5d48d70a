/*
 * Keeps the one shared transmit window: opening closes any earlier one first, and a refill extends
 * it without renewing its polls or tick count.
 */
#include "pc/core/fastsend.h"

#include "pc/core/clock.h"

namespace pc {

FastTransmitter fastTransmitter;

namespace {
bool allowedInTests = false;
}  // namespace

bool fastSendAllowed() { return !testMode() || allowedInTests; }
void allowFastSendInTests(bool on) { allowedInTests = on; }

void openFastTransmitter(const FastTransmitter& t) {
  closeFastTransmitter();
  if (!fastSendAllowed() || !t.stage || !t.gone || t.room == 0) return;
  FastTransmitter& f = fastTransmitter;
  f = t;
  f.polls = FastTransmitter::FastPolls;
  f.ticks = currentTicks();
  f.stagedAtOpen = t.stage->size;
}

bool refillFastTransmitter() {
  FastTransmitter& f = fastTransmitter;
  // With polls at 1, the next decrement in biosTicks gives 0 and closes the window, so no refill
  // is made.
  if (!f.stage || f.room > 0 || !f.refill || f.polls <= 1 || interruptRequests.changed ||
      f.gone->load(std::memory_order_relaxed))
    return false;
  // Noted before stagedAtOpen moves, or closing would not count these bytes.
  if (f.stage->size > f.stagedAtOpen) noteActivity();
  f.room = f.refill(f.owner);
  f.stagedAtOpen = f.stage->size;
  return f.room > 0;
}

}  // namespace pc
