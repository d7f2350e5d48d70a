/*
 * Reads the host's monotonic time as microseconds.
 */
#include "pc/core/pacing.h"

#include <time.h>

namespace pc {

int64_t monotonicMicros() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds truncate: 1999 adds 1.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace pc
