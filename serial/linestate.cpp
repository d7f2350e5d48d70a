/*
 * Holds the line's settings and looks up port values, masking each index into its table.
 */
#include "serial/linestate.h"

LineState lineState;

void derivePortSettings() {
  LineState& d = lineState;
  d.portBase = d.comBaseTable[d.portIndex & 3];
  d.irqVector = d.irqVectorTable[d.irqNumber & 15];
  d.picMask = d.irqMaskTable[d.irqNumber & 15];
}
