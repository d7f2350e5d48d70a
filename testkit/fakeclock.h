// The test machine's clock: set and advanced by the test.
#pragma once

#include <cstdint>

#include "pc/core/clock.h"

namespace pc {

// A clock that tests set and advance. It starts at 2026-01-01 12:00:00.
class FakeClock : public ClockSource {
 public:
  FakeClock();
  int64_t localMicros() override { return now_; }
  int64_t wallMicros() override { return now_ + wallStep_; }
  // Sets both clocks.
  void set(int year, int month, int day, int hour, int minute, int second, int micro = 0);
  void advanceMicros(int64_t us) { now_ += us; }
  void advanceSeconds(double s) { now_ += static_cast<int64_t>(s * 1e6); }
  // Moves to the start of the next BIOS tick.
  void advanceToNextTick();
  // Steps the wall clock alone, as a summer-time change or NTP steps the host's.
  void stepWallClock(double seconds) { wallStep_ += static_cast<int64_t>(seconds * 1e6); }

 private:
  int64_t now_;
  int64_t wallStep_ = 0;
};

}  // namespace pc
