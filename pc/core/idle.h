// Idle pacing: the sources the machine watches while the door polls (a
// keyboard, a line), and how a door that polls with nothing to do is kept
// off the CPU. The built program paces against the host clock; in-process
// tests install a policy of their own that steps a fake clock instead.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace pc {

// Something the machine watches while the door polls: a keyboard, a line.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // Moves data without blocking (reads input that is ready, writes queued
  // output the descriptor takes). Returns true if anything changed.
  virtual bool pump() = 0;
  // Adds the descriptors to wait on while nothing changes.
  virtual void addPollFds(std::vector<pollfd>& fds) = 0;
  // Microseconds until this source needs pumping again without any
  // descriptor event (for example an escape-sequence time-out), or -1.
  virtual int64_t wakeAfterMicros() { return -1; }
  // Called before the machine blocks: output gathered since the last pump
  // goes out now (the door is about to wait, so it has said what it had to).
  virtual void beforeWait() {}
  // A caller's line: served before every other source, so of the two
  // copies of a screen the caller's leaves first.
  virtual bool carriesCaller() const { return false; }
};
// Sources are served in the order added, callers' lines ahead of the rest.
void addIdleSource(IdleSource* source);
void removeIdleSource(IdleSource* source);

// Records that the machine's state changed (a key, a byte, output), so the
// next quiet poll does not block.
void noteActivity();
// Returns whether anything changed since the last call, and clears it.
bool takeActivity();
// Records that an interrupt handler ran: a door working through received
// input earns more quiet polls before the next wait.
void noteInterruptHandled();

// Records that the door found a transmitter unable to take a byte: its
// driver gives up on the caller after a time that it reads only every so
// many polls, so until the next idle wait the polls go on longer before
// one, and that wait ends by the next tick.
void noteTransmitterStalled();

// Pumps every idle source once, also outside any polled service (a long
// file read looks at the lines this way).
void pumpIdleSources();

// Polled machine services called so far: while the count stands still the
// door is busy elsewhere (reading a file) and cannot notice anything.
uint64_t serviceCalls();

// Polls in a row in which nothing changed before the machine waits.
constexpr int QuietPollsBeforeIdle = 32;

// What the machine does on every polled service call.
class IdlePolicy {
 public:
  virtual ~IdlePolicy() = default;
  // Called on entry to every polled machine service.
  virtual void poll() = 0;
  // True when the interrupt controller is asked on every service call,
  // rather than only after something that may have changed a request.
  virtual bool asksControllerOnEveryCall() const { return false; }
  // Called when the door releases its time slice (releaseTimeSlice).
  virtual void timeSliceReleased() {}
};
// Installs a policy; nullptr restores the host pacing of the built program:
// pump the sources at most every PumpIntervalMicros while busy, and after a
// run of quiet polls block until a descriptor is ready or the next timer
// tick is due (longer waits once only the clock has changed for a second).
void setIdlePolicy(IdlePolicy* policy);

// Called on entry to every polled machine service: delivers interrupts and
// runs the installed idle policy.
void pollPoint();

// Blocks as an idle wait does (until a descriptor is ready, a source's own
// deadline, a signal or the next tick) and pumps what needs it: for a
// service that cannot go on until a descriptor takes its output. Under an
// installed policy, runs the policy's poll instead.
void waitForEvents();

// Counts of idle waits taken (for tests and benchmarks).
uint64_t idleWaits();
void countIdleWait();

// Puts the pacing back to its start state (resetMachine).
void resetIdle();

}  // namespace pc
