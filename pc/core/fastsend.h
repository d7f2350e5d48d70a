// The polled transmitter's fast path. A door sends by reading the line
// status until the transmitter is ready, then writing the byte to the
// transmit holding register, one byte after another, with a look at the tick
// count for each. While nothing else happens a UART may open a window on
// its line's transmit queue: reads of its status port return the status it
// gave (with the empty bit while nothing is queued), writes to its data port
// go straight into the queue, for up to room bytes, and the tick count is the
// one read when it opened; no clock read, no interrupt controller, no device
// call. The queue is the line's own, so nothing needs to be handed on when
// the window closes: any other port access, a look at the clock after
// FastPolls answers, a possible change of an interrupt request or the line
// going closes it, and the next slow access may open it again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/core/machine.h"

namespace pc {

struct FastTransmitter {
  static constexpr int FastPolls = 1024;
  uint16_t statusPort = 0;
  uint16_t dataPort = 0;
  uint8_t status = 0;
  uint8_t emptyBit = 0;
  size_t room = 0;               // bytes the queue takes as they are
  std::string* queue = nullptr;  // the line's transmit queue
  const std::atomic<bool>* gone = nullptr;
  int polls = 0;           // answers left before a slow access (set on opening)
  uint32_t ticks = 0;      // the tick count when opened (set on opening)
  size_t queuedAtOpen = 0;  // the queue's length when opened (set on opening)
};
extern FastTransmitter fastTransmitter;

// Opens the window (the built program only: on the test machine every
// access goes through the devices, step by step).
void openFastTransmitter(const FastTransmitter& t);

inline bool fastSendUsable() {
  const FastTransmitter& f = fastTransmitter;
  return f.room > 0 && !interruptRequests.changed && !f.gone->load(std::memory_order_relaxed);
}

// Closes the window; bytes sent through it are activity, as each byte's
// transmit notes.
inline void closeFastTransmitter() {
  FastTransmitter& f = fastTransmitter;
  if (!f.queue) return;
  if (f.queue->size() > f.queuedAtOpen) noteActivity();
  f.queue = nullptr;
  f.room = 0;
}

}  // namespace pc
