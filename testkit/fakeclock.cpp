/*
 * Keeps local time as microseconds since 1970, with wall time as an offset that set clears.
 */
#include "testkit/fakeclock.h"

#include <time.h>

namespace pc {

FakeClock::FakeClock() { set(2026, 1, 1, 12, 0, 0); }

void FakeClock::set(int year, int month, int day, int hour, int minute, int second, int micro) {
  wallStep_ = 0;
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm applies no time zone, so the host's setting has no effect.
  now_ = static_cast<int64_t>(::timegm(&t)) * 1000000LL + micro;
}

void FakeClock::advanceToNextTick() { now_ += microsToNextTick(now_); }

}  // namespace pc
