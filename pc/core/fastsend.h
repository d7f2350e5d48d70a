// The polled transmitter's fast path. A door sends by reading the line
// status until the transmitter is ready, then writing the byte to the
// transmit holding register, one byte after another, with a look at the tick
// count for each. While nothing else happens a UART may open a window on
// its line's stage: reads of its status port return the status it gave
// (with the empty bit while nothing is staged), writes to its data port go
// straight into the stage, for up to room bytes, and the tick count is the
// one read when it opened; no clock read, no interrupt controller, no device
// call. The stage is the line's own, which takes it into its queue whenever
// it next does anything, so nothing needs to be handed on when the window
// closes: any other port access, a look at the clock after FastPolls
// answers, a possible change of an interrupt request or the line going
// closes it, and the next slow access may open it again. A window whose
// room runs out first asks the line to take the stage and give its room
// afresh, and goes on with that (refillFastTransmitter).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pc/core/machine.h"

namespace pc {

// Bytes the door sent through the window, not yet in the line's queue; one
// page exactly.
struct alignas(4096) TransmitStage {
  static constexpr size_t Bytes = 4096 - sizeof(size_t);
  size_t size = 0;
  char bytes[Bytes];
};
static_assert(sizeof(TransmitStage) == 4096);

struct FastTransmitter {
  static constexpr int FastPolls = 1024;
  uint16_t statusPort = 0;
  uint16_t dataPort = 0;
  uint8_t status = 0;
  uint8_t emptyBit = 0;
  size_t room = 0;                  // bytes the stage takes
  TransmitStage* stage = nullptr;   // the line's stage
  const std::atomic<bool>* gone = nullptr;
  int polls = 0;            // answers left before a slow access (set on opening)
  uint32_t ticks = 0;       // the tick count when opened (set on opening)
  size_t stagedAtOpen = 0;  // the stage's length when opened (set on opening)
  // Takes the stage into the owner's queue and returns the room the stage
  // has then (0 for none); null where the line gives no more.
  size_t (*refill)(void* owner) = nullptr;
  void* owner = nullptr;
};
extern FastTransmitter fastTransmitter;

// Whether the machine may answer a transmitter itself: always in the built
// program; on the test machine, where every access goes through the devices
// step by step, only once a test allows it (a fuzz driver that plays whole
// calls as the built program runs them). resetMachine forbids it again.
bool fastSendAllowed();
void allowFastSendInTests(bool on);

// Opens the window, where fastSendAllowed().
void openFastTransmitter(const FastTransmitter& t);

// Asked three times for every byte the door sends, so never a call of its own.
[[gnu::always_inline]] inline bool fastSendUsable() {
  const FastTransmitter& f = fastTransmitter;
  return f.room > 0 && !interruptRequests.changed && !f.gone->load(std::memory_order_relaxed);
}

// The window's room has run out while nothing else would close it: the line
// takes the stage and the window goes on with the room it gives. False
// (the window as it was) when it gives none or the window is closed.
bool refillFastTransmitter();

// Closes the window; bytes sent through it are activity, as each byte's
// transmit notes.
inline void closeFastTransmitter() {
  FastTransmitter& f = fastTransmitter;
  if (!f.stage) return;
  if (f.stage->size > f.stagedAtOpen) noteActivity();
  f.stage = nullptr;
  f.room = 0;
}

}  // namespace pc
