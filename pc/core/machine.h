// The stand-in PC's core: program exit, interrupt flag and vectors, and port
// I/O dispatch. The clock (clock.h) and idle pacing (idle.h) sit beside it;
// console, keyboard, UARTs and lines plug into them.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/core/clock.h"
#include "pc/core/idle.h"
#include "platform/platform.h"

namespace pc {

// ---- Program exit ----------------------------------------------------------

// Thrown by programExit in test mode, so in-process tests can catch the end
// of the program.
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
// Delivers pending interrupts while the CPU flag allows.
void deliverInterrupts();

// Whether the controller is to be asked: something that may raise or clear
// an interrupt request has happened since it was last asked (a device's
// request output changed, a controller was written, a pump, a handled
// interrupt, a new tick),
// or the idle policy has it asked on every service call. Constant-initialized
// and read on every service call, so kept inline.
struct InterruptRequests {
  bool changed = true;
  bool askEveryCall = false;
};
extern InterruptRequests interruptRequests;

// Delivers pending interrupts only if the controller is to be asked.
inline void deliverInterruptsIfChanged() {
  if (interruptRequests.changed || interruptRequests.askEveryCall) deliverInterrupts();
}
// Records that a request may have been raised or cleared (a pump, a tick).
inline void markInterruptsChanged() { interruptRequests.changed = true; }
// Whether the controller is asked on every service call (setIdlePolicy).
inline void setControllerAskedOnEveryCall(bool every) { interruptRequests.askEveryCall = every; }

// ---- Port I/O ------------------------------------------------------------------

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t readPort(uint16_t port) = 0;
  virtual void writePort(uint16_t port, uint8_t value) = 0;
};
// Maps ports first..last to a device; nullptr unmaps them. Unmapped ports
// read 0xFF and ignore writes.
void mapPorts(uint16_t first, uint16_t last, PortDevice* device);

// Resets the core and the idle pacing to their start state (tests).
void resetMachine();

}  // namespace pc
