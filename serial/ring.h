// The UART driver's receive ring and saved vector. The receive interrupt
// alone writes rxHead and the slot it names; main-line code alone writes
// rxTail; both change rxCount, each change a single indivisible increment
// or decrement. Exposed read-only for tests of the ring's positions.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

constexpr int16_t RxBufferSize = 1024;

extern uint8_t rxBuffer[RxBufferSize];  // positions 1..rxSize, slot p at index p - 1
extern int16_t rxSize;
extern std::atomic<int16_t> rxCount;
extern uint16_t rxHead;  // where the next received byte is stored
extern uint16_t rxTail;  // the next byte to read
extern InterruptHandler savedVector;
