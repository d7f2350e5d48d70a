// What the terminal layer shows and counts with: the output modes, the
// window and saved cursor, and the caller named on the status line with the
// time allowed.
#pragma once

#include <cstdint>

#include "platform/screen.h"
#include "runtime/shortstring.h"

struct TermState {
  // Output window, 1-based, inclusive.
  uint8_t windowLeft = 1;
  uint8_t windowTop = 1;
  // Cursor kept by saveCursor, relative to the window (remote mode).
  uint8_t savedColumn = 1;
  uint8_t savedRow = 1;
  uint8_t windowRight = ScreenColumns;
  uint8_t windowBottom = WindowRows;
  // The caller takes colour.
  bool colorEnabled = false;
  // A caller is on the line and the local screen shows the call too.
  bool remoteMode = false;
  // Bells are kept off the local screen.
  bool quietLocal = false;
  // The last local key read was an extended key (a scan code).
  bool extendedKey = false;

  // The caller and the time allowed, as start-up finds them in the switches
  // and the drop file. Screen rows the caller has.
  uint8_t screenRows = 0;
  // The caller's name and detail for the status line, and whether known.
  ShortString<39> userName;
  bool userNameKnown = false;
  ShortString<39> userDetail;
  bool userDetailKnown = false;
  // Minutes the call may last, and whether known.
  int16_t timeLimit = 0;
  bool timeLimitKnown = false;
  // Local time the call's time limit counts from.
  uint16_t startHour = 0;
  uint16_t startMinute = 0;
  uint16_t startSecond = 0;
  uint16_t startHundredths = 0;
};

extern TermState termState;
