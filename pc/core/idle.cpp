#include "pc/core/idle.h"

#include <malloc.h>

#include <algorithm>

#include "pc/core/clock.h"
#include "pc/core/fastsend.h"
#include "pc/core/machine.h"
#include "pc/core/pacing.h"
#include "pc/core/trace.h"
#include "platform/platform.h"

namespace pc {
namespace {

// Polls between two looks at the clock for the pacing of pumps.
constexpr int PollsPerPaceCheck = 64;
// A door that has waited a while watches the tick count only for its
// time-outs, which count whole seconds. Once nothing but the clock has
// changed for QuietMicrosBeforeLongWaits, an idle wait sleeps through up to
// IdleTicksPerWait ticks (about 0.44 s) unless a descriptor, a signal or a
// source's own deadline ends it first: a time-out may come that much late,
// and a waiting door wakes about 2.3 times a second instead of 18.2. Before
// that, waits end at the next tick, so a door working through input it has
// already received (which the machine cannot see) loses little time.
constexpr int IdleTicksPerWait = 8;
constexpr int64_t QuietMicrosBeforeLongWaits = 1000000;
// Idle waits between two pumps of every source (about once a second), for
// whatever a descriptor does not announce.
constexpr int WaitsPerSweep = 2;
// A door working through input it already holds (its receive ring full of
// a caller's type-ahead) polls with no change the machine can see. Every
// received byte the machine has handed to the door's interrupt handler since
// the last wait therefore buys this many more quiet polls before the next
// one (up to MaxQuietPollCredit), so that work is not cut up by idle waits,
// while a door that received nothing waits after QuietPollsBeforeIdle.
constexpr int QuietPollsPerInterrupt = 8;
constexpr int MaxQuietPollCredit = 65536;
// Quiet polls before a wait while the door polls a stalled transmitter: the
// serial driver looks at its clock every 1000 polls (two or three polled
// services each), which then come within a few ticks.
constexpr int StalledPollsBeforeIdle = 512;

struct Idle {
  std::vector<IdleSource*> sources;
  IdlePolicy* policy = nullptr;
  bool activity = false;
  int quietPolls = 0;
  int quietPollCredit = 0;          // extra quiet polls before the next wait
  bool transmitterStalled = false;  // since the last wait
  uint32_t lastTicks = 0;
  int64_t lastPumpMicros = 0;  // monotonic, for the pacing of pumps
  int pollsSincePaceCheck = 0;
  bool busySinceLastLook = false;  // activity seen since the clock was last read
  int64_t lastBusyMicros = 0;      // when something other than the clock last changed
  int64_t trimmedAfterBusy = -1;   // the lastBusyMicros the heap was last trimmed after
  // The idle wait's descriptors, kept to save an allocation per wait:
  // pollFdsEnd[i] ends source i's descriptors in pollFds.
  std::vector<pollfd> pollFds;
  std::vector<size_t> pollFdsEnd;
  std::vector<bool> timedSources;
  int waitsSinceSweep = 0;
  uint64_t idleWaits = 0;
  uint64_t serviceCalls = 0;
};

// Lives for the whole run, also during exit; the machine has one thread.
Idle* idleInstance = nullptr;

inline Idle& idle() {
  if (__builtin_expect(idleInstance == nullptr, 0)) idleInstance = new Idle();
  return *idleInstance;
}

// Blocks until a descriptor is ready, a source's own deadline comes, a
// signal arrives, or IdleTicksPerWait ticks have passed; then pumps what
// the wait says needs it.
void idleWaitAndPump(Idle& s) {
  ++s.idleWaits;
  // What the door has said goes out before it waits, the lines' first.
  for (IdleSource* source : s.sources) source->beforeWait();
  std::vector<pollfd>& fds = s.pollFds;
  fds.clear();
  s.pollFdsEnd.clear();
  s.timedSources.clear();
  int64_t now = preciseLocalMicros();
  int64_t quiet = now - s.lastBusyMicros;
  int ticks = (quiet >= QuietMicrosBeforeLongWaits || quiet < 0) && !s.transmitterStalled
                  ? IdleTicksPerWait
                  : 1;
  s.transmitterStalled = false;
  // Settling into long waits after work: the heap's free pages (start-up's
  // buffers, a long line's) go back to the system, once per quiet spell.
  if (ticks == IdleTicksPerWait && s.trimmedAfterBusy != s.lastBusyMicros) {
    s.trimmedAfterBusy = s.lastBusyMicros;
    ::malloc_trim(0);
  }
  int64_t wake = 0;
  for (int i = 0; i < ticks; ++i) wake += microsToNextTick(now + wake);
  for (IdleSource* source : s.sources) {
    source->addPollFds(fds);
    s.pollFdsEnd.push_back(fds.size());
    int64_t w = source->wakeAfterMicros();
    s.timedSources.push_back(w >= 0);
    if (w >= 0 && w < wake) wake = w;
  }
  int ms = static_cast<int>((wake + 999) / 1000);
  if (ms < 1) ms = 1;
  int rc = ::poll(fds.data(), fds.size(), ms);
  traceIdleWait(ms, rc);

  // Whatever ended the wait is taken in now: the sources whose descriptors
  // are ready, those without descriptors or with a deadline of their own,
  // and every source after a signal and about once a second.
  refreshHostClock();
  bool sweep = rc < 0 || ++s.waitsSinceSweep >= WaitsPerSweep;
  if (sweep) s.waitsSinceSweep = 0;
  s.lastPumpMicros = monotonicMicros();
  s.pollsSincePaceCheck = 0;
  size_t n = std::min(s.sources.size(), s.pollFdsEnd.size());
  size_t begin = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t end = s.pollFdsEnd[i];
    bool wanted = sweep || begin == end || s.timedSources[i];
    for (size_t k = begin; k < end && !wanted; ++k) wanted = fds[k].revents != 0;
    begin = end;
    if (wanted && s.sources[i]->pump()) s.activity = true;
  }
  markInterruptsChanged();
}

// Pumps the sources once PumpIntervalMicros have passed since the last pump.
[[gnu::noinline]] void pacedPump(Idle& s) {
  s.pollsSincePaceCheck = 0;
  int64_t m = monotonicMicros();
  if (m - s.lastPumpMicros >= PumpIntervalMicros || m < s.lastPumpMicros) {
    s.lastPumpMicros = m;
    pumpIdleSources();
    deliverInterrupts();
  }
}

// The host pacing of the built program.
void hostPoll(Idle& s) {
  if (++s.pollsSincePaceCheck >= PollsPerPaceCheck) pacedPump(s);
  // A busy door (output going out, input coming in) goes on at once, and so
  // does a quiet one until its quiet polls are used up: only then does the
  // clock matter (a new tick is news that earns another round of polls).
  if (s.activity) {
    s.activity = false;
    s.quietPolls = 0;
    s.busySinceLastLook = true;
    return;
  }
  int quietLimit = QuietPollsBeforeIdle + s.quietPollCredit;
  if (s.transmitterStalled && quietLimit < StalledPollsBeforeIdle)
    quietLimit = StalledPollsBeforeIdle;
  if (++s.quietPolls < quietLimit) return;
  s.quietPolls = 0;
  int64_t now = localMicros();
  if (s.busySinceLastLook) {
    s.lastBusyMicros = now;
    s.busySinceLastLook = false;
  }
  uint32_t t = ticksNow(now);
  if (t != s.lastTicks) {
    s.lastTicks = t;
    markInterruptsChanged();
    return;
  }
  s.quietPollCredit = 0;
  idleWaitAndPump(s);
  deliverInterrupts();
}

}  // namespace

void addIdleSource(IdleSource* source) {
  auto& v = idle().sources;
  if (std::find(v.begin(), v.end(), source) != v.end()) return;
  auto at = v.end();
  if (source->carriesCaller())
    at = std::find_if(v.begin(), v.end(), [](IdleSource* s) { return !s->carriesCaller(); });
  v.insert(at, source);
}

void removeIdleSource(IdleSource* source) {
  auto& v = idle().sources;
  v.erase(std::remove(v.begin(), v.end(), source), v.end());
}

void noteActivity() { idle().activity = true; }

bool takeActivity() {
  Idle& s = idle();
  bool was = s.activity;
  s.activity = false;
  return was;
}

void noteInterruptHandled() {
  Idle& s = idle();
  s.activity = true;
  if (s.quietPollCredit < MaxQuietPollCredit) s.quietPollCredit += QuietPollsPerInterrupt;
}

void noteTransmitterStalled() { idle().transmitterStalled = true; }

void pumpIdleSources() {
  Idle& s = idle();
  for (size_t i = 0; i < s.sources.size(); ++i) {
    if (s.sources[i]->pump()) s.activity = true;
  }
  markInterruptsChanged();
}

void setIdlePolicy(IdlePolicy* policy) {
  idle().policy = policy;
  setControllerAskedOnEveryCall(policy && policy->asksControllerOnEveryCall());
}

void pollPoint() {
  Idle& s = idle();
  ++s.serviceCalls;
  deliverInterruptsIfChanged();
  if (s.policy) {
    s.policy->poll();
    return;
  }
  hostPoll(s);
}

void waitForEvents() {
  Idle& s = idle();
  if (s.policy) {
    s.policy->poll();
    return;
  }
  idleWaitAndPump(s);
}

uint64_t idleWaits() { return idle().idleWaits; }
uint64_t serviceCalls() { return idle().serviceCalls; }
void countIdleWait() { ++idle().idleWaits; }

void resetIdle() {
  Idle& s = idle();
  s.sources.clear();
  s.activity = false;
  s.quietPolls = 0;
  s.quietPollCredit = 0;
  s.transmitterStalled = false;
  s.lastPumpMicros = 0;
  s.pollsSincePaceCheck = 0;
  s.busySinceLastLook = false;
  s.lastBusyMicros = 0;
  s.trimmedAfterBusy = -1;
  s.idleWaits = 0;
}

}  // namespace pc

// The host pacing counts the door's quiet polls and takes no hint: a door
// that releases its time slice polls on, and waits once they are used up.
void releaseTimeSlice() {
  if (pc::IdlePolicy* policy = pc::idle().policy) policy->timeSliceReleased();
}

// The BIOS tick count is read where the door polls, so it is served here,
// beside pollPoint.
uint32_t biosTicks() {
  // Between the bytes of a fast send, the count read when it was armed.
  if (pc::fastSendUsable() && --pc::fastTransmitter.polls > 0) return pc::fastTransmitter.ticks;
  pc::closeFastTransmitter();
  pc::pollPoint();
  return pc::currentTicks();
}
