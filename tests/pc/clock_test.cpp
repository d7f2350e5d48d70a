// The BIOS tick count and the DOS clock of the stand-in PC.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "pc/core/machine.h"
#include "platform/platform.h"
#include "testkit/testmachine.h"

namespace {

constexpr int64_t Second = 1000000;
constexpr int64_t Day = 86400 * Second;

TEST(Clock, TicksRunAt1193180Over65536PerSecondFromMidnight) {
  int64_t midnight = 20000 * Day;
  struct Case {
    int64_t at;
    uint32_t ticks;
  } cases[] = {
      {0, 0},
      {54925, 0},  // the first tick is 54925.4 us long
      {54926, 1},
      {Second, 18},
      {60 * Second, 1092},  // 1092.39
      {3600 * Second, 65543},
      {Day - 1, 1573040},  // the last count of the day
      {Day, 0},            // and the restart at midnight
      {Day + Second, 18},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::ticksAt(midnight + c.at), c.ticks) << c.at;
}

TEST(Clock, MicrosToNextTick) {
  int64_t midnight = 20000 * Day;
  EXPECT_EQ(pc::microsToNextTick(midnight), 54926);
  EXPECT_EQ(pc::microsToNextTick(midnight + 54925), 1);
  EXPECT_EQ(pc::microsToNextTick(midnight + 54926), 109851 - 54926);
  // The last tick of the day ends at midnight, not a whole tick later.
  EXPECT_EQ(pc::microsToNextTick(midnight + Day - 10), 10);
  for (int64_t t : {midnight + 5, midnight + 12345678, midnight + Day - 54000}) {
    int64_t d = pc::microsToNextTick(t);
    EXPECT_NE(pc::ticksAt(t + d), pc::ticksAt(t));
    EXPECT_EQ(pc::ticksAt(t + d - 1), pc::ticksAt(t));
  }
}

TEST(Clock, BiosAndDosReadTheSameReplaceableClock) {
  pc::TestMachine machine;
  machine.clock.set(2026, 2, 28, 23, 59, 59, 990000);
  EXPECT_EQ(biosTicks(), pc::ticksAt(machine.clock.localMicros()));
  DosTime t = dosGetTime();
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.hundredths, 99);
  machine.clock.advanceMicros(20000);
  EXPECT_LT(biosTicks(), 2u);
  t = dosGetTime();
  DosDate d = dosGetDate();
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.dayOfWeek, 0);  // a Sunday
}

TEST(Clock, TheHostMachineClockStartsAtTheLocalTimeOfDay) {
  pc::setClock(nullptr);
  int64_t machine = pc::preciseLocalMicros();
  int64_t wall = pc::wallMicros();
  // Both local time (not UTC), a moment apart; after this only the wall
  // clock can step.
  EXPECT_LT(std::llabs(machine - wall), 2 * Second);
  time_t now = ::time(nullptr);
  struct tm lt;
  ::localtime_r(&now, &lt);
  int64_t expectedWall = (static_cast<int64_t>(now) + lt.tm_gmtoff) * Second;
  EXPECT_LT(std::llabs(wall - expectedWall), 2 * Second);
}

}  // namespace
