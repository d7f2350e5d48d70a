#include "pc/serial/readwatch.h"

#include <cstdint>

#include "pc/core/machine.h"
#include "pc/core/pacing.h"
#include "pc/core/signals.h"
#include "pc/serial/line.h"
#include "platform/calllog.h"
#include "runtime/textfile.h"

namespace pc {
namespace {

constexpr int64_t LookIntervalMicros = 100000;  // between looks at the lines
constexpr int64_t GraceMicros = 1000000;        // the read's time to end by itself

struct Watch {
  uint64_t services = ~uint64_t{0};  // service count when the read began
  uint32_t goneAtStart = 0;          // lines already gone then
  int64_t lastLook = 0;
  int64_t lostAt = -1;  // when a line was found gone during the read
};

Watch watch;

void duringRead() {
  checkSignals();
  Watch& w = watch;
  int64_t now = monotonicMicros();
  uint64_t services = serviceCalls();
  if (services != w.services) {
    // The door has used the machine since the last refill: this is a new
    // read, and whatever happened before it the door has seen.
    w.services = services;
    w.goneAtStart = goneLines();
    w.lastLook = now;
    w.lostAt = -1;
    return;
  }
  if (now - w.lastLook < LookIntervalMicros) return;
  w.lastLook = now;
  pumpIdleSources();
  if (w.lostAt < 0) {
    if (goneLines() & ~w.goneAtStart) w.lostAt = now;
    return;
  }
  if (now - w.lostAt >= GraceMicros) {
    callLogEnd(CallEnd::CarrierLost);
    programExit(0);
  }
}

}  // namespace

void watchLongReads() { setReadPauseProc(duringRead); }

}  // namespace pc
