// The polled transmitter's fast path. A door sends by reading the line
// status until the transmitter is ready, then writing the byte to the
// transmit holding register, one byte after another, with a look at the tick
// count for each. While nothing else happens a UART may hand the machine the
// answers for a while: reads of the status port return the status it gave
// (with the empty bit while nothing is queued), writes to the data port are
// put in the line's queue, for up to room bytes, and the tick count is the
// one read when it was armed; no clock read, no interrupt controller, no
// device call. Any other port access, a pump, a wait, a possible change of
// an interrupt request, the line going, or FastPolls answers take it back,
// and the next slow access may arm it again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/core/machine.h"

namespace pc {

struct FastTransmitter {
  uint16_t statusPort = 0;
  uint16_t dataPort = 0;
  uint8_t status = 0;
  uint8_t emptyBit = 0;
  size_t room = 0;               // bytes the queue takes as they are
  std::string* queue = nullptr;  // the line's transmit queue
  const std::atomic<bool>* gone = nullptr;
  int polls = 0;       // answers left before a slow access (set by the machine)
  uint32_t ticks = 0;  // the tick count when armed (set by the machine)
};

// Hands the machine the answers (the built program only: on the test
// machine every access goes through the devices, step by step).
void armFastTransmitter(const FastTransmitter& t);
// Puts the bytes sent the fast way into the line's queue (noting the
// activity the transmits would have noted) and takes the fast path back;
// called before anything else looks at the queue or the activity.
void endFastTransmitter();

struct FastSend {
  static constexpr int FastPolls = 1024;
  static constexpr size_t StageBytes = 4096;
  FastTransmitter t;
  size_t staged = 0;  // bytes in stage, not yet in the queue
  char stage[StageBytes];
};
extern FastSend fastSend;

inline bool fastSendUsable() {
  return fastSend.t.room > 0 && !interruptRequests.changed &&
         !fastSend.t.gone->load(std::memory_order_relaxed);
}

inline void endFastSend() {
  if (fastSend.t.room > 0 || fastSend.staged > 0) endFastTransmitter();
}

}  // namespace pc
