// The UART driver: interrupt-fed 1024-byte receive ring, polled transmit,
// carrier detect and hang-up.
#pragma once

#include <cstdint>

void serialOpen();
void serialClose();
bool carrierPresent();
void serialSend(uint8_t byte);
bool serialByteWaiting();
uint8_t serialReadByte();
void serialFlush();
void hangUp();
void receiveInterrupt();
