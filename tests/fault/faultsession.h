// The scripted call that the fault tests break: a board directory with a
// Door.Sys drop file, a menu of four choices (the sample files and a long
// listing) and the caller's answers to each prompt in turn.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/door.h"

namespace fault {

using harness::Door;
using harness::nowMs;
using Options = harness::DoorOptions;
inline bool faketimeWorks() { return !harness::faketimeLibrary().empty(); }

struct Step {
  std::string_view prompt;  // what the door shows when it waits
  std::string_view reply;   // what the caller (or the sysop, in local mode) types
};

// y at the colour question, B (the news, two pages and nonstop), A, D (the
// long listing, stopped with S), then Q.
extern const std::vector<Step> Session;
constexpr int AtColour = 0, AtFirstSelect = 1, AtFirstMore = 2, AtNewsEnd = 4, AtSecondSelect = 5, AtLongSelect = 7,
              AtLongMore = 8, AtLastSelect = 9;

// A board directory for one door run (removed at the end).
class Board : public harness::TempDir {
 public:
  Board();
  const std::string& dir() const { return path(); }
};

// The long listing, "Line k of the long listing, ..." for k = 1 .. lines.
std::string longListing(int lines = 3000);

// The door's command line for a remote call on this board, and for local mode.
std::vector<std::string> remoteArgs();
std::vector<std::string> localArgs();
using harness::fixedClock;

// Plays the session from step `from` until the door waits at step `until`
// (its prompt has been seen; the reply not yet sent) or, in a remote call,
// until the caller has read `callerLimit` bytes. Returns the step reached,
// or -1 when the door stopped showing prompts for timeoutMs.
// Keys go to the caller's line, or to the console in local mode.
int play(Door& d, int from, int until, bool local, size_t callerLimit = SIZE_MAX, int timeoutMs = 10000);

// What the caller receives in the whole session without a fault, on the
// fixed clock; empty when the session did not complete.
const std::string& referenceSession();

}  // namespace fault
