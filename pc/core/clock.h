// The stand-in PC's clock. The machine's own clock, which the BIOS tick
// count and every wait run on, starts at the local time of day and then
// moves with the host's monotonic clock, so a step of the wall clock (summer
// time, NTP, the sysop setting it) never ends a wait early or late. DOS's
// time and date read the local wall-clock time.
#pragma once

#include <cstdint>

namespace pc {

// Local wall-clock time, broken down.
struct LocalTime {
  int year, month, day, dayOfWeek;  // month 1..12, dayOfWeek 0 = Sunday
  int hour, minute, second, microsecond;
};

// A source of time (the host's, or a test's: testkit/fakeclock.h), in microseconds since 1970-01-01
// 00:00 of the local calendar (that is, local time read as if it were UTC).
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // The machine's clock: it never steps.
  virtual int64_t localMicros() = 0;
  // The local wall-clock time, which may step apart from the machine's clock.
  virtual int64_t wallMicros() { return localMicros(); }
};

// Installs a clock source (nullptr restores the host's clock).
void setClock(ClockSource* clock);
// The installed clock source, or nullptr for the host's clock.
ClockSource* clockSource();
// The machine's clock as its services read it: on the host clock, the last
// reading is reused while the coarse monotonic clock stands still.
int64_t localMicros();
// A fresh reading, for a wait that sleeps until the next tick.
int64_t preciseLocalMicros();
// Has the next host reading read the host clock afresh (after a sleep).
void refreshHostClock();
// The local wall-clock time, now and broken down.
int64_t wallMicros();
LocalTime localNow();
LocalTime breakDown(int64_t localMicros);

// BIOS ticks since local midnight at 1193180/65536 per second.
uint32_t ticksAt(int64_t localMicros);
// Microseconds from localMicros until the tick count next changes.
int64_t microsToNextTick(int64_t localMicros);
// The tick count at localMicros, kept between equal readings.
uint32_t ticksNow(int64_t localMicros);
// The tick count now (ticksNow of localMicros()).
uint32_t currentTicks();
// Forgets the kept tick count (tests).
void resetTickCache();

}  // namespace pc
