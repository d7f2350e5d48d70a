#include "pc/core/fastsend.h"

#include "pc/core/clock.h"

namespace pc {

FastTransmitter fastTransmitter;

void openFastTransmitter(const FastTransmitter& t) {
  closeFastTransmitter();
  if (testMode() || !t.stage || !t.gone || t.room == 0) return;
  FastTransmitter& f = fastTransmitter;
  f = t;
  f.polls = FastTransmitter::FastPolls;
  f.ticks = currentTicks();
  f.stagedAtOpen = t.stage->size;
}

}  // namespace pc
