// The UART driver: interrupt-fed 1024-byte receive ring, polled transmit,
// carrier detect and hang-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/halt.h"

void serialOpen();
void serialClose();
bool carrierPresent();
void serialSend(uint8_t byte);
// Each byte as serialSend sends it.
void serialSend(const char* bytes, size_t n);
bool serialByteWaiting();
uint8_t serialReadByte();
void serialFlush();
void hangUp();
void receiveInterrupt();

// The exit serialSend takes when the carrier drops or the transmitter stays
// busy for a minute while it waits to send; the terminal layer installs its
// time-out exit here. The procedure must not return.
void setLineLostExitProc(ExitProc proc);
