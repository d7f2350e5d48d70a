// The pacing of pumps. Pumping the idle sources costs system calls: while
// the door is busy (a listing, a burst of polls before it idles) the machine
// pumps its sources, and a line looks at its descriptors, at most once every
// PumpIntervalMicros. An idle wait ends as soon as a descriptor is ready and
// pumps at once, so a key still arrives without delay.
#pragma once

#include <cstdint>

namespace pc {

constexpr int64_t PumpIntervalMicros = 1000;

// Microseconds of the host's monotonic clock: finer than the coarse local
// reading, and never set back.
int64_t monotonicMicros();

}  // namespace pc
