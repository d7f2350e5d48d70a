/*
 * Defines the door's start-up record and resets all three records together.
 */
#include "door/doorstate.h"

DoorState doorState;

void resetDoorState() {
  doorState = DoorState{};
  lineState = LineState{};
  termState = TermState{};
}
