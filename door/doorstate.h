// The door's start-up record: which switches were given, the caller's
// details that only start-up and the menu use, the time limits and the
// paths. The line's settings are in serial/linestate.h and what the
// terminal layer shows in term/termstate.h.
#pragma once

#include <cstdint>

#include "runtime/shortstring.h"
#include "serial/linestate.h"
#include "term/termstate.h"

// The time rules: a call lasts at most MaxCallMinutes; the door keeps
// MinutesKeptBack of the caller's time for the board, and a drop file's
// limit that leaves less than ShortDropMinutes gives ShortDropMinutes.
constexpr int16_t MaxCallMinutes = 50;
constexpr int16_t MinutesKeptBack = 2;
constexpr int16_t ShortDropMinutes = 8;

struct DoorState {
  // The switches given and what they set.
  // A /Z: switch (minutes allowed) was given.
  bool zGiven = false;
  // A drop-file switch was given.
  bool dropFileGiven = false;
  // A /Y: switch (hall of fame path) was given.
  bool yGiven = false;
  // A /C: switch (COM port) was given.
  bool cGiven = false;
  // A /I: switch (IRQ) was given.
  bool iGiven = false;
  // A /L switch (local mode) was given.
  bool lGiven = false;
  // A /N: switch (caller's name) was given.
  bool nGiven = false;
  // The drop file says the call is local.
  bool dropFileLocal = false;
  // A /A: switch (time-left setting) was given.
  bool aGiven = false;
  // The /A: value in minutes (10 when given empty).
  uint16_t timeLeftSetting = 10;
  // The /X: hall of fame limit; 20 until the switch sets 1..19.
  uint8_t hallOfFameLimit = 20;
  // The program's directory (/9).
  PathString programDir;
  // Argument number of each extra switch '+', '-', '=', ']', '[', '.'; 0 = not given.
  uint8_t extraSwitchPositions[6] = {0, 0, 0, 0, 0, 0};
  // The menu configuration file (/J:).
  ShortString<255> configPath;

  // Minutes from the /Z: switch.
  uint8_t zMinutes = 0;
  // The hall of fame file.
  PathString hallOfFamePath;
};

extern DoorState doorState;

// Puts every field of the door's, the line's and the terminal's records
// back to its program-start value (tests).
void resetDoorState();
