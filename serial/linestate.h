// The line's settings: which port and interrupt the driver uses and how it
// treats the line. Start-up fills them from the switches and the drop file.
#pragma once

#include <cstdint>

struct LineState {
  // COM1..COM4 port bases, by portIndex.
  uint16_t comBaseTable[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  // Interrupt vector of each IRQ 0..15.
  uint8_t irqVectorTable[16] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
  // Master controller mask that enables each IRQ 0..15 (IRQ 8..15 by the cascade line).
  uint8_t irqMaskTable[16] = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F,
                              0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB};
  // The port's IRQ line.
  uint8_t irqNumber = 4;
  // No caller on a line: the driver leaves the hardware alone.
  bool localMode = true;
  // The transmitter also waits for CTS.
  bool ctsHandshake = false;
  // Carrier loss counts (off: the carrier is always present).
  bool carrierCheck = true;
  // The UART's first port, from portIndex.
  uint16_t portBase = 0x3F8;
  // COM port number less one.
  uint16_t portIndex = 0;
  // Interrupt vector of irqNumber.
  uint16_t irqVector = 0x0C;
  // Master controller mask of irqNumber.
  uint8_t picMask = 0xEF;
};

extern LineState lineState;

// Port base, vector and controller mask from portIndex and irqNumber.
void derivePortSettings();
