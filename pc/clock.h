// The stand-in PC's clock: local wall-clock time from the host or from a
// fake clock, and the BIOS tick count derived from it.
#pragma once

#include <cstdint>

namespace pc {

// Local wall-clock time, broken down.
struct LocalTime {
  int year, month, day, dayOfWeek;  // month 1..12, dayOfWeek 0 = Sunday
  int hour, minute, second, microsecond;
};

// A source of local wall-clock time, in microseconds since 1970-01-01 00:00
// of the local calendar (that is, local time read as if it were UTC).
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual int64_t localMicros() = 0;
};

// A clock that tests set and advance. It starts at 2026-01-01 12:00:00.
class FakeClock : public ClockSource {
 public:
  FakeClock();
  int64_t localMicros() override { return now_; }
  void set(int year, int month, int day, int hour, int minute, int second, int micro = 0);
  void advanceMicros(int64_t us) { now_ += us; }
  void advanceSeconds(double s) { now_ += static_cast<int64_t>(s * 1e6); }
  // Moves to the start of the next BIOS tick.
  void advanceToNextTick();

 private:
  int64_t now_;
};

// Installs a clock source (nullptr restores the host's clock).
void setClock(ClockSource* clock);
// The installed clock source, or nullptr for the host's clock.
ClockSource* clockSource();
// The clock as the machine's services read it: on the host clock, the last
// reading is reused while the coarse monotonic clock stands still.
int64_t localMicros();
// A fresh reading, for a wait that sleeps until the next tick.
int64_t preciseLocalMicros();
// Has the next host reading read the host clock afresh (after a sleep).
void refreshHostClock();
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
