#include "runtime/ticks.h"

#include "platform/platform.h"

namespace {
// BIOS ticks in a day: the count restarts from zero at midnight.
constexpr int64_t TicksPerDay = 1573040;
}  // namespace

uint32_t readTicks() { return biosTicks(); }

bool secondsElapsed(uint32_t start, uint16_t limit) {
  int64_t d = static_cast<int32_t>(readTicks() - start);
  // A negative difference means the count restarted at midnight since start.
  if (d < 0) d += TicksPerDay;
  // d / 18.2 truncated, computed exactly in integers.
  int64_t seconds = d * 10 / 182;
  return seconds > limit;
}
