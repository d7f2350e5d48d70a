#include "pc/core/clock.h"

#include <time.h>

#include "pc/core/machine.h"
#include "pc/core/pacing.h"
#include "platform/platform.h"

namespace pc {
namespace {

constexpr int64_t MicrosPerDay = 86400LL * 1000000LL;

// The host clock is read on every poll, so the last reading is reused while
// the coarse monotonic clock (a few milliseconds a step) stands still. The
// machine's clock is the monotonic clock plus the local time of day at the
// first reading; the wall clock's local time offset is looked up once a
// second.
struct HostClock {
  int calls = 0;  // readings since the coarse clock was last looked at
  int64_t coarseNanos = -1;
  int64_t local = 0;  // the last reading of the machine's clock
  bool anchored = false;
  int64_t anchor = 0;  // local wall time minus monotonic time at the first reading
  time_t utcSecond = 0;
  int64_t utcOffset = 0;
  bool haveOffset = false;
};

// Constant-initialized, so usable before any static initializer and during
// exit; the machine has one thread.
HostClock hostClock;
ClockSource* installedClock = nullptr;
// The tick count of the last clock reading, reused while the reading stays
// the same (the host clock moves in steps of a few milliseconds).
int64_t tickMicros = -1;
uint32_t tickCount = 0;

int64_t readHostWallMicros() {
  HostClock& h = hostClock;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (!h.haveOffset || ts.tv_sec != h.utcSecond) {
    struct tm lt;
    ::localtime_r(&ts.tv_sec, &lt);
    h.utcOffset = lt.tm_gmtoff;
    h.utcSecond = ts.tv_sec;
    h.haveOffset = true;
  }
  return (static_cast<int64_t>(ts.tv_sec) + h.utcOffset) * 1000000LL + ts.tv_nsec / 1000;
}

int64_t readHostLocalMicros() {
  HostClock& h = hostClock;
  int64_t mono = monotonicMicros();
  if (!h.anchored) {
    h.anchor = readHostWallMicros() - mono;
    h.anchored = true;
  }
  h.local = mono + h.anchor;
  return h.local;
}

// Even the coarse clock is looked at only every few readings: the readings
// in between come microseconds apart. Waits that sleep read afresh after.
constexpr int ReadingsPerClockLook = 16;

[[gnu::noinline]] int64_t lookAtHostClock() {
  HostClock& h = hostClock;
  h.calls = 0;
  struct timespec c;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &c);
  int64_t coarse = static_cast<int64_t>(c.tv_sec) * 1000000000LL + c.tv_nsec;
  if (coarse == h.coarseNanos) return h.local;
  h.coarseNanos = coarse;
  return readHostLocalMicros();
}

inline int64_t hostLocalMicros() {
  HostClock& h = hostClock;
  if (__builtin_expect(h.coarseNanos >= 0 && ++h.calls < ReadingsPerClockLook, 1)) return h.local;
  return lookAtHostClock();
}

}  // namespace

void setClock(ClockSource* clock) {
  installedClock = clock;
  hostClock.coarseNanos = -1;  // the next host reading is a fresh one
}

ClockSource* clockSource() { return installedClock; }

int64_t localMicros() { return installedClock ? installedClock->localMicros() : hostLocalMicros(); }

int64_t preciseLocalMicros() {
  return installedClock ? installedClock->localMicros() : readHostLocalMicros();
}

void refreshHostClock() {
  if (!installedClock) hostClock.coarseNanos = -1;
}

LocalTime breakDown(int64_t us) {
  int64_t secs = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
  time_t t = static_cast<time_t>(secs);
  struct tm b;
  ::gmtime_r(&t, &b);
  LocalTime lt;
  lt.year = b.tm_year + 1900;
  lt.month = b.tm_mon + 1;
  lt.day = b.tm_mday;
  lt.dayOfWeek = b.tm_wday;
  lt.hour = b.tm_hour;
  lt.minute = b.tm_min;
  lt.second = b.tm_sec;
  lt.microsecond = static_cast<int>(us - secs * 1000000);
  return lt;
}

int64_t wallMicros() {
  return installedClock ? installedClock->wallMicros() : readHostWallMicros();
}

LocalTime localNow() { return breakDown(wallMicros()); }

uint32_t ticksAt(int64_t us) {
  int64_t ofDay = us % MicrosPerDay;
  if (ofDay < 0) ofDay += MicrosPerDay;
  // ticks = us * 1193180 / 65536 / 1e6, exact: a day of microseconds times
  // 1193180 is below 2^57.
  return static_cast<uint32_t>((ofDay * 1193180) / (65536LL * 1000000LL));
}

int64_t microsToNextTick(int64_t us) {
  int64_t ofDay = us % MicrosPerDay;
  if (ofDay < 0) ofDay += MicrosPerDay;
  int64_t next = static_cast<int64_t>(ticksAt(us)) + 1;
  // First microsecond whose tick count reaches next (below 2^57 as well).
  int64_t at = (next * 65536LL * 1000000LL + 1193180 - 1) / 1193180;
  if (at > MicrosPerDay) at = MicrosPerDay;  // the count restarts at midnight
  int64_t d = at - ofDay;
  return d > 0 ? d : 1;
}

uint32_t ticksNow(int64_t now) {
  if (now != tickMicros) {
    tickMicros = now;
    tickCount = ticksAt(now);
  }
  return tickCount;
}

uint32_t currentTicks() { return ticksNow(localMicros()); }

void resetTickCache() { tickMicros = -1; }

}  // namespace pc

// ---- Platform clock services ------------------------------------------------

DosTime dosGetTime() {
  pc::LocalTime t = pc::localNow();
  return DosTime{static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
                 static_cast<uint8_t>(t.second), static_cast<uint8_t>(t.microsecond / 10000)};
}

DosDate dosGetDate() {
  pc::LocalTime t = pc::localNow();
  return DosDate{static_cast<uint16_t>(t.year), static_cast<uint8_t>(t.month),
                 static_cast<uint8_t>(t.day), static_cast<uint8_t>(t.dayOfWeek)};
}
