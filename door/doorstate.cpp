#include "door/doorstate.h"

DoorState doorState;

void derivePortSettings() {
  DoorState& d = doorState;
  d.portBase = d.comBaseTable[d.portIndex & 3];
  d.irqVector = d.irqVectorTable[d.irqNumber & 15];
  d.picMask = d.irqMaskTable[d.irqNumber & 15];
}

void resetDoorState() { doorState = DoorState{}; }
