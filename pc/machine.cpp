#include "pc/machine.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

namespace pc {
namespace {

constexpr int64_t MicrosPerDay = 86400LL * 1000000LL;
// Polls in a row in which nothing changed before the machine waits.
constexpr int QuietPollsBeforeIdle = 32;

struct Core {
  ClockSource* clock = nullptr;
  bool bench = false;
  bool interruptFlag = true;
  std::array<InterruptHandler, 256> vectors{};
  std::function<int()> interruptSource;
  std::array<PortDevice*, 65536> ports{};
  std::vector<IdleSource*> idleSources;
  std::vector<std::function<void()>> exitHandlers;
  std::function<void()> benchIdle;
  bool activity = false;
  int quietPolls = 0;
  uint32_t lastTicks = 0;
  uint64_t idleWaits = 0;
  int deliverDepth = 0;
};

Core& core() {
  static Core* c = new Core();  // lives for the whole run, also during exit
  return *c;
}

int64_t hostLocalMicros() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm lt;
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &lt);
  return (static_cast<int64_t>(secs) + lt.tm_gmtoff) * 1000000LL + tv.tv_usec;
}

}  // namespace

// ---- Clock ---------------------------------------------------------------

FakeClock::FakeClock() { set(2026, 1, 1, 12, 0, 0); }

void FakeClock::set(int year, int month, int day, int hour, int minute, int second, int micro) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  now_ = static_cast<int64_t>(::timegm(&t)) * 1000000LL + micro;
}

void FakeClock::advanceToNextTick() { now_ += microsToNextTick(now_); }

void setClock(ClockSource* clock) { core().clock = clock; }

int64_t localMicros() {
  Core& c = core();
  return c.clock ? c.clock->localMicros() : hostLocalMicros();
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

LocalTime localNow() { return breakDown(localMicros()); }

uint32_t ticksAt(int64_t us) {
  int64_t ofDay = us % MicrosPerDay;
  if (ofDay < 0) ofDay += MicrosPerDay;
  // ticks = us * 1193180 / 65536 / 1e6, exact in 128 bits.
  return static_cast<uint32_t>((static_cast<__int128>(ofDay) * 1193180) / (65536LL * 1000000LL));
}

int64_t microsToNextTick(int64_t us) {
  int64_t ofDay = us % MicrosPerDay;
  if (ofDay < 0) ofDay += MicrosPerDay;
  __int128 next = static_cast<__int128>(ticksAt(us)) + 1;
  // First microsecond whose tick count reaches next.
  int64_t at = static_cast<int64_t>((next * 65536LL * 1000000LL + 1193180 - 1) / 1193180);
  if (at > MicrosPerDay) at = MicrosPerDay;  // the count restarts at midnight
  int64_t d = at - ofDay;
  return d > 0 ? d : 1;
}

// ---- Exit ------------------------------------------------------------------

void addExitHandler(std::function<void()> handler) {
  core().exitHandlers.push_back(std::move(handler));
}

void runExitHandlers() {
  auto& hs = core().exitHandlers;
  while (!hs.empty()) {
    auto h = std::move(hs.back());
    hs.pop_back();
    if (h) h();
  }
}

bool benchMode() { return core().bench; }
void setBenchMode(bool on) { core().bench = on; }

// ---- Interrupts --------------------------------------------------------------

bool interruptsEnabled() { return core().interruptFlag; }

void setInterruptSource(std::function<int()> source) { core().interruptSource = std::move(source); }

void deliverInterrupts() {
  Core& c = core();
  if (!c.interruptSource || c.deliverDepth > 8) return;
  while (c.interruptFlag) {
    int v = c.interruptSource();
    if (v < 0) return;
    InterruptHandler h = c.vectors[static_cast<uint8_t>(v)];
    // The CPU clears IF on entry and IRET restores the flags it pushed.
    bool saved = c.interruptFlag;
    c.interruptFlag = false;
    ++c.deliverDepth;
    if (h) h();
    --c.deliverDepth;
    c.interruptFlag = saved;
    c.activity = true;
  }
}

void resetVectors() { core().vectors.fill(nullptr); }

// ---- Ports -------------------------------------------------------------------

void mapPorts(uint16_t first, uint16_t last, PortDevice* device) {
  auto& p = core().ports;
  for (uint32_t i = first; i <= last; ++i) p[i] = device;
}

// ---- Idle --------------------------------------------------------------------

void addIdleSource(IdleSource* source) {
  auto& v = core().idleSources;
  if (std::find(v.begin(), v.end(), source) == v.end()) v.push_back(source);
}

void removeIdleSource(IdleSource* source) {
  auto& v = core().idleSources;
  v.erase(std::remove(v.begin(), v.end(), source), v.end());
}

void noteActivity() { core().activity = true; }

void setBenchIdle(std::function<void()> idle) { core().benchIdle = std::move(idle); }

uint64_t idleWaits() { return core().idleWaits; }

static void idleWait() {
  Core& c = core();
  ++c.idleWaits;
  if (c.bench) {
    if (c.benchIdle) {
      c.benchIdle();
    } else if (auto* fake = dynamic_cast<FakeClock*>(c.clock)) {
      fake->advanceToNextTick();
    }
    return;
  }
  std::vector<pollfd> fds;
  int64_t wake = microsToNextTick(localMicros());
  for (IdleSource* s : c.idleSources) {
    s->addPollFds(fds);
    int64_t w = s->wakeAfterMicros();
    if (w >= 0 && w < wake) wake = w;
  }
  int ms = static_cast<int>((wake + 999) / 1000);
  if (ms < 1) ms = 1;
  int rc = ::poll(fds.data(), fds.size(), ms);
  (void)rc;  // EINTR and time-outs both just end the wait
}

void pollPoint() {
  Core& c = core();
  deliverInterrupts();
  for (IdleSource* s : c.idleSources) {
    if (s->pump()) c.activity = true;
  }
  deliverInterrupts();
  uint32_t t = ticksAt(localMicros());
  if (t != c.lastTicks) {
    c.lastTicks = t;
    c.activity = true;
  }
  if (c.activity) {
    c.activity = false;
    c.quietPolls = 0;
    return;
  }
  if (++c.quietPolls < QuietPollsBeforeIdle) return;
  c.quietPolls = 0;
  idleWait();
  for (IdleSource* s : c.idleSources) s->pump();
  deliverInterrupts();
}

void resetMachine() {
  Core& c = core();
  c.interruptFlag = true;
  c.vectors.fill(nullptr);
  c.interruptSource = nullptr;
  c.ports.fill(nullptr);
  c.idleSources.clear();
  c.exitHandlers.clear();
  c.benchIdle = nullptr;
  c.activity = false;
  c.quietPolls = 0;
  c.idleWaits = 0;
}

}  // namespace pc

// ---- Platform services provided by the core ------------------------------------

uint32_t biosTicks() {
  pc::pollPoint();
  return pc::ticksAt(pc::localMicros());
}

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

InterruptHandler dosGetVector(uint8_t vector) { return pc::core().vectors[vector]; }

void dosSetVector(uint8_t vector, InterruptHandler handler) { pc::core().vectors[vector] = handler; }

uint8_t portIn(uint16_t port) {
  pc::pollPoint();
  pc::PortDevice* d = pc::core().ports[port];
  return d ? d->readPort(port) : 0xFF;
}

void portOut(uint16_t port, uint8_t value) {
  pc::deliverInterrupts();
  if (pc::PortDevice* d = pc::core().ports[port]) d->writePort(port, value);
  pc::deliverInterrupts();
}

void disableInterrupts() { pc::core().interruptFlag = false; }

void enableInterrupts() {
  pc::core().interruptFlag = true;
  pc::deliverInterrupts();
}

void programExit(int code) {
  if (pc::benchMode()) throw pc::ProgramExit{code};
  pc::runExitHandlers();
  std::exit(code);
}
