#include "pc/core/fastsend.h"

#include "pc/core/clock.h"

namespace pc {

FastSend fastSend;

void armFastTransmitter(const FastTransmitter& t) {
  endFastSend();
  if (testMode() || !t.queue || !t.gone || t.room == 0) return;
  fastSend.t = t;
  if (fastSend.t.room > FastSend::StageBytes) fastSend.t.room = FastSend::StageBytes;
  fastSend.t.polls = FastSend::FastPolls;
  fastSend.t.ticks = currentTicks();
}

void endFastTransmitter() {
  FastSend& f = fastSend;
  if (f.staged > 0) {
    f.t.queue->append(f.stage, f.staged);
    noteActivity();  // output went out, as each byte's transmit notes
  }
  f.staged = 0;
  f.t.room = 0;
}

}  // namespace pc
