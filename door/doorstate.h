// The door runtime's single global record: switch flags, mode flags, port
// settings, the output window, the caller, the time limit and the paths.
#pragma once

#include <cstdint>

#include "runtime/shortstring.h"

struct DoorState {
  // Fields with defaults, in declaration order.
  bool zGiven = false;
  bool dropFileGiven = false;
  bool yGiven = false;
  bool cGiven = false;
  bool iGiven = false;
  bool lGiven = false;
  bool nGiven = false;
  bool dropFileLocal = false;
  uint16_t comBaseTable[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  uint8_t irqVectorTable[16] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
  uint8_t irqMaskTable[16] = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F,
                              0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB};
  uint8_t irqNumber = 4;
  uint8_t windowLeft = 1;
  uint8_t windowTop = 1;
  uint8_t savedColumn = 1;
  uint8_t savedRow = 1;
  uint8_t windowRight = 80;
  uint8_t windowBottom = 24;
  bool colorEnabled = false;
  bool localMode = true;
  bool remoteMode = false;
  bool quietLocal = false;
  bool ctsHandshake = false;
  bool aGiven = false;
  bool extendedKey = false;
  bool carrierCheck = true;
  uint16_t timeLeftSetting = 10;
  uint16_t portBase = 0x3F8;
  uint16_t portIndex = 0;
  uint16_t irqVector = 0x0C;
  uint8_t picMask = 0xEF;
  uint8_t hallOfFameLimit = 20;
  ShortString<79> programDir;
  // Argument number of each extra switch '+', '-', '=', ']', '[', '.'; 0 = not given.
  uint8_t extraSwitchPositions[6] = {0, 0, 0, 0, 0, 0};
  ShortString<255> configPath;

  // Fields without defaults: zero, false or empty at program start.
  uint8_t zMinutes = 0;
  uint8_t screenRows = 0;
  ShortString<39> userName;
  bool userNameKnown = false;
  ShortString<39> userDetail;
  bool userDetailKnown = false;
  int16_t timeLimit = 0;
  bool timeLimitKnown = false;
  uint16_t startHour = 0;
  uint16_t startMinute = 0;
  uint16_t startSecond = 0;
  uint16_t startHundredths = 0;
  ShortString<79> hallOfFamePath;
};

extern DoorState doorState;

// Port base, vector and controller mask from portIndex and irqNumber.
void derivePortSettings();

// Puts every field back to its program-start value (tests).
void resetDoorState();
