// The stand-in PC's core: clock, program exit, interrupt flag and vectors,
// port I/O dispatch, and the idle wait that keeps a polling door off the
// CPU. Console, keyboard, UARTs and lines plug into it.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/platform.h"

namespace pc {

// ---- Clock ---------------------------------------------------------------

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
int64_t localMicros();
LocalTime localNow();
LocalTime breakDown(int64_t localMicros);

// BIOS ticks since local midnight at 1193180/65536 per second.
uint32_t ticksAt(int64_t localMicros);
// Microseconds from localMicros until the tick count next changes.
int64_t microsToNextTick(int64_t localMicros);
// The tick count now (ticksAt of localMicros, kept between equal readings).
uint32_t currentTicks();

// ---- Program exit ----------------------------------------------------------

// Thrown by programExit while a test machine is installed, so in-process
// tests can catch the end of the program.
struct ProgramExit {
  int code;
};

// Cleanup run on every way out of the real program, last added first:
// restore the terminal, drain the lines. Handlers must be safe to run once.
void addExitHandler(std::function<void()> handler);
void runExitHandlers();

// True while tests run the machine in-process (programExit throws).
bool testMode();
void setTestMode(bool on);

// ---- Interrupts --------------------------------------------------------------

bool interruptsEnabled();
// A source of hardware interrupts (the 8259 model): returns the vector of
// the highest-priority request that may be delivered now, marking it in
// service, or -1 when none may.
void setInterruptSource(std::function<int()> source);
// Delivers pending interrupts while the CPU flag allows. Called on entry to
// every machine service.
void deliverInterrupts();
// Clears every interrupt vector (tests start from an empty table).
void resetVectors();

// ---- Port I/O ------------------------------------------------------------------

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t readPort(uint16_t port) = 0;
  virtual void writePort(uint16_t port, uint8_t value) = 0;
  // Whether this access may raise or clear an interrupt request. The real
  // machine asks the interrupt controller again only after such an access
  // (or a pump of the idle sources); a device that knows its status reads
  // have no such effect says so, which keeps polling loops cheap.
  virtual bool accessChangesInterrupts(uint16_t port, bool write) {
    (void)port;
    (void)write;
    return true;
  }
};
// Maps ports first..last to a device; nullptr unmaps them. Unmapped ports
// read 0xFF and ignore writes.
void mapPorts(uint16_t first, uint16_t last, PortDevice* device);

// ---- Idle ------------------------------------------------------------------------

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
};
void addIdleSource(IdleSource* source);
void removeIdleSource(IdleSource* source);

// Records that the machine's state changed (a key, a byte, output), so the
// next quiet poll does not block.
void noteActivity();

// Called on entry to every polled machine service: delivers interrupts,
// pumps the idle sources, and after a run of polls in which nothing changed
// blocks until a descriptor is ready or the next timer tick is due.
void pollPoint();

// Pumps every idle source once, outside any polled service (a long file
// read looks at the lines this way).
void pumpIdleSources();

// Polled machine services called so far: while the count stands still the
// door is busy elsewhere (reading a file) and cannot notice anything.
uint64_t serviceCalls();

// In test mode, called instead of blocking; it may inject keys or line
// bytes. The default advances the fake clock to the next tick.
void setTestIdle(std::function<void()> idle);

// Counts of idle waits taken (for tests and benchmarks).
uint64_t idleWaits();

// Resets the core to its start state (tests).
void resetMachine();

}  // namespace pc
