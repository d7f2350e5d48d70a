// The six values that the host program hands to startDoor, copied and cut
// to their lengths when start-up begins; the fatal-error report uses them.
#pragma once

#include <bitset>

#include "runtime/shortstring.h"

struct HostIdentity {
  PathString docFileName;
  PathString hallOfFameFileName;
  PathString errorLogName;
  ShortString<255> programName;
  ShortString<255> programVersion;
  std::bitset<256> extraSwitches;
};

extern HostIdentity hostIdentity;
