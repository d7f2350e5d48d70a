#include "pc/machine.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "pc/pacing.h"

namespace pc {
namespace {

constexpr int64_t MicrosPerDay = 86400LL * 1000000LL;
// Polls in a row in which nothing changed before the machine waits.
constexpr int QuietPollsBeforeIdle = 32;
// The real machine paces its pumps (pc/pacing.h); the bench machine pumps
// on every poll, so tests run step by step.
// Polls between two looks at the clock for that pacing.
constexpr int PollsPerPaceCheck = 64;
// A door that has waited a while watches the tick count only for its
// time-outs, which count whole seconds. Once nothing but the clock has
// changed for QuietMicrosBeforeLongWaits, an idle wait sleeps through up to
// IdleTicksPerWait ticks (about 0.22 s) unless a descriptor, a signal or a
// source's own deadline ends it first: a time-out may come that much late,
// and a waiting door wakes about 4.6 times a second instead of 18.2. Before
// that, waits end at the next tick, so a door working through input it has
// already received (which the machine cannot see) loses little time.
constexpr int IdleTicksPerWait = 4;
constexpr int64_t QuietMicrosBeforeLongWaits = 1000000;
// Idle waits between two pumps of every source (about once a second), for
// whatever a descriptor does not announce.
constexpr int WaitsPerSweep = 4;
// A door working through input it already holds (its receive ring full of
// a caller's type-ahead) polls with no change the machine can see. Every
// received byte the machine has handed to the door's interrupt handler since
// the last wait therefore buys this many more quiet polls before the next
// one (up to MaxQuietPollCredit), so that work is not cut up by idle waits,
// while a door that received nothing waits after QuietPollsBeforeIdle.
constexpr int QuietPollsPerInterrupt = 8;
constexpr int MaxQuietPollCredit = 65536;

struct Core {
  ClockSource* clock = nullptr;
  bool bench = false;
  bool interruptFlag = true;
  std::array<InterruptHandler, 256> vectors{};
  std::function<int()> interruptSource;
  // Device of each port. Allocated zero-filled by the system, so only the
  // pages of ports in use ever become resident (half a megabyte otherwise).
  PortDevice** ports = static_cast<PortDevice**>(std::calloc(65536, sizeof(PortDevice*)));
  std::vector<IdleSource*> idleSources;
  std::vector<std::function<void()>> exitHandlers;
  std::function<void()> testIdle;
  bool activity = false;
  // Something that may raise or clear an interrupt request has happened
  // since the controller was last asked (a port access that the device says
  // may matter, a pump, a handled interrupt, a new tick).
  // The real machine asks only then; the test machine asks every time.
  bool irqDirty = true;
  int quietPolls = 0;
  int quietPollCredit = 0;  // extra quiet polls before the next wait
  uint32_t lastTicks = 0;
  int64_t lastPumpMicros = 0;  // monotonic, for the pacing of pumps
  int pollsSincePaceCheck = 0;
  bool busySinceLastLook = false;  // activity seen since the clock was last read
  int64_t lastBusyMicros = 0;  // when something other than the clock last changed
  // The tick count of the last clock reading, reused while the reading
  // stays the same (the host clock moves in steps of a few milliseconds).
  int64_t tickMicros = -1;
  uint32_t tickCount = 0;
  // The idle wait's descriptors, kept to save an allocation per wait:
  // pollFdsEnd[i] ends source i's descriptors in pollFds.
  std::vector<pollfd> pollFds;
  std::vector<size_t> pollFdsEnd;
  std::vector<bool> timedSources;
  int waitsSinceSweep = 0;
  uint64_t idleWaits = 0;
  uint64_t serviceCalls = 0;
  int deliverDepth = 0;
};

// Asked for on every machine service, so kept to a pointer test. The core
// lives for the whole run, also during exit; the machine has one thread.
Core* coreInstance = nullptr;

inline Core& core() {
  if (__builtin_expect(coreInstance == nullptr, 0)) coreInstance = new Core();
  return *coreInstance;
}

// The host clock is read on every poll. Reading it and converting to local
// time costs more than the rest of a poll, so the last reading is reused
// while the coarse monotonic clock (a few milliseconds a step) stands still,
// and the local time offset is looked up once per second.
struct HostClock {
  int calls = 0;  // readings since the coarse clock was last looked at
  int64_t coarseNanos = -1;
  int64_t local = 0;
  time_t utcSecond = 0;
  int64_t utcOffset = 0;
  bool haveOffset = false;
};

HostClock theHostClock;  // constant-initialized: usable before any static initializer

inline HostClock& hostClock() { return theHostClock; }

int64_t readHostLocalMicros() {
  HostClock& h = hostClock();
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (!h.haveOffset || ts.tv_sec != h.utcSecond) {
    struct tm lt;
    ::localtime_r(&ts.tv_sec, &lt);
    h.utcOffset = lt.tm_gmtoff;
    h.utcSecond = ts.tv_sec;
    h.haveOffset = true;
  }
  h.local = (static_cast<int64_t>(ts.tv_sec) + h.utcOffset) * 1000000LL + ts.tv_nsec / 1000;
  return h.local;
}

// Even the coarse clock is looked at only every few readings: the readings
// in between come microseconds apart. Waits that sleep read afresh after.
constexpr int ReadingsPerClockLook = 16;

[[gnu::noinline]] int64_t lookAtHostClock() {
  HostClock& h = hostClock();
  h.calls = 0;
  struct timespec c;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &c);
  int64_t coarse = static_cast<int64_t>(c.tv_sec) * 1000000000LL + c.tv_nsec;
  if (coarse == h.coarseNanos) return h.local;
  h.coarseNanos = coarse;
  return readHostLocalMicros();
}

inline int64_t hostLocalMicros() {
  HostClock& h = hostClock();
  if (__builtin_expect(h.coarseNanos >= 0 && ++h.calls < ReadingsPerClockLook, 1)) return h.local;
  return lookAtHostClock();
}

// The clock as the machine's own services read it.
inline int64_t machineMicros(Core& c) { return c.clock ? c.clock->localMicros() : hostLocalMicros(); }

// A fresh reading, for the idle wait that sleeps until the next tick.
int64_t preciseLocalMicros() {
  Core& c = core();
  return c.clock ? c.clock->localMicros() : readHostLocalMicros();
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

void setClock(ClockSource* clock) {
  core().clock = clock;
  hostClock().coarseNanos = -1;  // the next host reading is a fresh one
}

int64_t localMicros() { return machineMicros(core()); }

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

bool testMode() { return core().bench; }
void setTestMode(bool on) { core().bench = on; }

// ---- Interrupts --------------------------------------------------------------

bool interruptsEnabled() { return core().interruptFlag; }

void setInterruptSource(std::function<int()> source) {
  core().interruptSource = std::move(source);
  core().irqDirty = true;
}

// Services call this on every entry: most of the time nothing has changed.
inline void deliverIfChanged(Core& c) {
  if (c.irqDirty || c.bench) deliverInterrupts();
}

void deliverInterrupts() {
  Core& c = core();
  if (!c.interruptSource || c.deliverDepth > 8) return;
  while (c.interruptFlag) {
    if (!c.irqDirty && !c.bench) return;
    c.irqDirty = false;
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
    c.irqDirty = true;
    if (c.quietPollCredit < MaxQuietPollCredit) c.quietPollCredit += QuietPollsPerInterrupt;
  }
}

void resetVectors() { core().vectors.fill(nullptr); }

// ---- Ports -------------------------------------------------------------------

void mapPorts(uint16_t first, uint16_t last, PortDevice* device) {
  auto& p = core().ports;
  for (uint32_t i = first; i <= last; ++i) p[i] = device;
  core().irqDirty = true;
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

void setTestIdle(std::function<void()> idle) { core().testIdle = std::move(idle); }

uint64_t idleWaits() { return core().idleWaits; }

static void pumpSources(Core& c) {
  for (size_t i = 0; i < c.idleSources.size(); ++i) {
    if (c.idleSources[i]->pump()) c.activity = true;
  }
  c.irqDirty = true;
}

void pumpIdleSources() { pumpSources(core()); }

uint64_t serviceCalls() { return core().serviceCalls; }

// Blocks until a descriptor is ready, a source's own deadline comes, a
// signal arrives, or IdleTicksPerWait ticks have passed; then pumps what
// the wait says needs it.
static void idleWaitAndPump() {
  Core& c = core();
  ++c.idleWaits;
  if (c.bench) {
    if (c.testIdle) {
      c.testIdle();
    } else if (auto* fake = dynamic_cast<FakeClock*>(c.clock)) {
      fake->advanceToNextTick();
    }
    pumpSources(c);
    return;
  }
  std::vector<pollfd>& fds = c.pollFds;
  fds.clear();
  c.pollFdsEnd.clear();
  c.timedSources.clear();
  int64_t now = preciseLocalMicros();
  int64_t quiet = now - c.lastBusyMicros;
  int ticks = quiet >= QuietMicrosBeforeLongWaits || quiet < 0 ? IdleTicksPerWait : 1;
  int64_t wake = 0;
  for (int i = 0; i < ticks; ++i) wake += microsToNextTick(now + wake);
  for (IdleSource* s : c.idleSources) {
    s->addPollFds(fds);
    c.pollFdsEnd.push_back(fds.size());
    int64_t w = s->wakeAfterMicros();
    c.timedSources.push_back(w >= 0);
    if (w >= 0 && w < wake) wake = w;
  }
  int ms = static_cast<int>((wake + 999) / 1000);
  if (ms < 1) ms = 1;
  int rc = ::poll(fds.data(), fds.size(), ms);

  // Whatever ended the wait is taken in now: the sources whose descriptors
  // are ready, those without descriptors or with a deadline of their own,
  // and every source after a signal and about once a second.
  if (!c.clock) hostClock().coarseNanos = -1;  // a fresh reading after the sleep
  bool sweep = rc < 0 || ++c.waitsSinceSweep >= WaitsPerSweep;
  if (sweep) c.waitsSinceSweep = 0;
  c.lastPumpMicros = monotonicMicros();
  c.pollsSincePaceCheck = 0;
  size_t n = std::min(c.idleSources.size(), c.pollFdsEnd.size());
  size_t begin = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t end = c.pollFdsEnd[i];
    bool wanted = sweep || begin == end || c.timedSources[i];
    for (size_t k = begin; k < end && !wanted; ++k) wanted = fds[k].revents != 0;
    begin = end;
    if (wanted && c.idleSources[i]->pump()) c.activity = true;
  }
  c.irqDirty = true;
}

static uint32_t ticksNow(Core& c, int64_t now) {
  if (now != c.tickMicros) {
    c.tickMicros = now;
    c.tickCount = ticksAt(now);
  }
  return c.tickCount;
}

uint32_t currentTicks() {
  Core& c = core();
  return ticksNow(c, machineMicros(c));
}

// The test machine counts quiet polls as the machine always has: a new tick
// counts as a change, and the idle wait comes after QuietPollsBeforeIdle.
static void testQuietCount(Core& c) {
  uint32_t t = ticksNow(c, machineMicros(c));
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
  idleWaitAndPump();
  deliverInterrupts();
}

// Pumps the sources once PumpIntervalMicros have passed since the last pump.
[[gnu::noinline]] static void pacedPump(Core& c) {
  c.pollsSincePaceCheck = 0;
  int64_t m = monotonicMicros();
  if (m - c.lastPumpMicros >= PumpIntervalMicros || m < c.lastPumpMicros) {
    c.lastPumpMicros = m;
    pumpSources(c);
    deliverInterrupts();
  }
}

void pollPoint() {
  Core& c = core();
  ++c.serviceCalls;
  deliverIfChanged(c);
  if (c.bench) {
    pumpSources(c);
    deliverInterrupts();
    testQuietCount(c);
    return;
  }
  if (++c.pollsSincePaceCheck >= PollsPerPaceCheck) pacedPump(c);
  // A busy door (output going out, input coming in) goes on at once, and so
  // does a quiet one until its quiet polls are used up: only then does the
  // clock matter (a new tick is news that earns another round of polls).
  if (c.activity) {
    c.activity = false;
    c.quietPolls = 0;
    c.busySinceLastLook = true;
    return;
  }
  if (++c.quietPolls < QuietPollsBeforeIdle + c.quietPollCredit) return;
  c.quietPolls = 0;
  int64_t now = machineMicros(c);
  if (c.busySinceLastLook) {
    c.lastBusyMicros = now;
    c.busySinceLastLook = false;
  }
  uint32_t t = ticksNow(c, now);
  if (t != c.lastTicks) {
    c.lastTicks = t;
    c.irqDirty = true;
    return;
  }
  c.quietPollCredit = 0;
  idleWaitAndPump();
  deliverInterrupts();
}

void resetMachine() {
  Core& c = core();
  c.interruptFlag = true;
  c.vectors.fill(nullptr);
  c.interruptSource = nullptr;
  for (uint32_t i = 0; i < 65536; ++i) {
    if (c.ports[i]) c.ports[i] = nullptr;  // leaves untouched pages untouched
  }
  c.idleSources.clear();
  c.exitHandlers.clear();
  c.testIdle = nullptr;
  c.activity = false;
  c.irqDirty = true;
  c.quietPolls = 0;
  c.quietPollCredit = 0;
  c.lastPumpMicros = 0;
  c.pollsSincePaceCheck = 0;
  c.busySinceLastLook = false;
  c.lastBusyMicros = 0;
  c.tickMicros = -1;
  c.idleWaits = 0;
}

}  // namespace pc

// ---- Platform services provided by the core ------------------------------------

uint32_t biosTicks() {
  pc::pollPoint();
  return pc::currentTicks();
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

void dosSetVector(uint8_t vector, InterruptHandler handler) {
  pc::core().vectors[vector] = handler;
  pc::core().irqDirty = true;
}

uint8_t portIn(uint16_t port) {
  pc::pollPoint();
  pc::Core& c = pc::core();
  pc::PortDevice* d = c.ports[port];
  if (!d) return 0xFF;
  uint8_t v = d->readPort(port);
  if (d->accessChangesInterrupts(port, false)) c.irqDirty = true;
  return v;
}

void portOut(uint16_t port, uint8_t value) {
  pc::Core& c = pc::core();
  pc::deliverIfChanged(c);
  if (pc::PortDevice* d = c.ports[port]) {
    d->writePort(port, value);
    if (d->accessChangesInterrupts(port, true)) c.irqDirty = true;
  }
  pc::deliverIfChanged(c);
}

void disableInterrupts() { pc::core().interruptFlag = false; }

void enableInterrupts() {
  pc::core().interruptFlag = true;
  pc::deliverInterrupts();
}

void programExit(int code) {
  if (pc::testMode()) throw pc::ProgramExit{code};
  pc::runExitHandlers();
  std::exit(code);
}
