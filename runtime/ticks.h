// The BIOS timer tick count and whole seconds elapsed on it.
#pragma once

#include <cstdint>

// The tick count now (18.2 ticks a second, from zero at local midnight).
uint32_t readTicks();

// Whether more than limit whole seconds have passed since the tick count
// start; a count that restarted at midnight since start is allowed for.
bool secondsElapsed(uint32_t start, uint16_t limit);
