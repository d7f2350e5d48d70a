/*
 * Turns text, colour and cursor requests into ANSI sequences. Nearly everything passes through
 * doorWrite, which feeds the serial line first and the local screen second; the status line and
 * the last step of restoreCursor go to the local screen alone. Positions are relative to the
 * window in termState, and moveCursor adds its offsets just before sending.
 */
#include "term/output.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/localscreen.h"
#include "runtime/shortstring.h"
#include "serial/linestate.h"
#include "serial/uart.h"
#include "term/termstate.h"

namespace {

constexpr char Bell = 7;

// Decimal digits of n with no leading zeros.
void appendNumber(ShortString<255>& s, unsigned n) {
  char digits[8];
  int len = 0;
  // Runs at least once, so 0 gives one digit. Digits come out lowest first and are appended in
  // reverse.
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) s.append(digits[--len]);
}

void sendSequence(const ShortString<255>& s) { doorWrite(s.view(), false); }

}  // namespace

void doorWrite(std::string_view text, bool lineEnd) {
  ShortString<255> copy(text);
  if (!lineState.localMode) {
    serialSend(copy.data(), copy.size());
    if (lineEnd) serialSend("\r\n", 2);
  }
  if (lineState.localMode || termState.remoteMode) {
    // The line has already had its copy, so the caller still gets the bells removed here.
    if (termState.quietLocal) {
      // Going backwards, a removal shifts only bytes already examined, so two bells in a row both
      // go.
      for (std::size_t i = copy.size(); i-- > 0;) {
        if (copy[i] == Bell) {
          for (std::size_t j = i; j + 1 < copy.size(); ++j) copy[j] = copy[j + 1];
          copy.truncate(copy.size() - 1);
        }
      }
    }
    // The text and its line end in one write.
    char out[255 + 2];
    std::size_t n = copy.size();
    std::memcpy(out, copy.data(), n);
    if (lineEnd) {
      out[n++] = '\r';
      out[n++] = '\n';
    }
    stdoutWrite(out, n);
    stdoutFlush();
  }
}

// The range of the code picks the prefix and what remains is the colour: 34 gives ESC[00;34m, 84
// gives ESC[00;01;34m, 134 gives ESC[00;05;34m and 184 gives ESC[01;05;34m.
void setAttr(uint8_t code) {
  ShortString<255> s;
  unsigned n = code;
  if (code <= 50) {
    s = "\x1b[00;";
  } else if (code <= 100) {
    s = "\x1b[00;01;";
    n -= 50;
  } else if (code <= 150) {
    s = "\x1b[00;05;";
    n -= 100;
  } else {
    s = "\x1b[01;05;";
    n -= 150;
  }
  appendNumber(s, n);
  s.append('m');
  sendSequence(s);
}

void setColor(uint8_t colorCode, uint8_t monoCode) {
  setAttr(termState.colorEnabled ? colorCode : monoCode);
}

// A background is its foreground code plus 10, so 34 sends 44. The leading 00 resets the other
// attributes too. Codes outside 30..37 send nothing.
void setBackground(uint8_t code) {
  if (code < 30 || code > 37) return;
  ShortString<255> s("\x1b[00;");
  appendNumber(s, code + 10u);
  s.append('m');
  sendSequence(s);
}

void moveCursor(uint8_t column, uint8_t row) {
  ShortString<255> s("\x1b[");
  appendNumber(s, static_cast<uint8_t>(row + termState.windowTop - 1));
  s.append(';');
  appendNumber(s, static_cast<uint8_t>(column + termState.windowLeft - 1));
  s.append('H');
  sendSequence(s);
}

// Right and bottom are clamped to the screen, left and top are taken as given. The fields must be
// stored before moveCursor, which uses them to reach the new window's top left corner.
void setWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  termState.windowLeft = left;
  termState.windowTop = top;
  termState.windowRight = right < ScreenColumns ? right : ScreenColumns;
  termState.windowBottom = bottom < WindowRows ? bottom : WindowRows;
  moveCursor(1, 1);
}

void clearScreen() {
  if (termState.windowTop == 1) {
    doorWrite("\x1b[2J", false);
    if (termState.userNameKnown && !lineState.localMode) {
      // Drawing the status line moves the local cursor, hence the save and restore. This
      // overwrites any position saved before clearScreen was called.
      saveCursor();
      biosSetCursor(StatusRow, 0);
      ShortString<255> status("Current Player : ");
      status.append(termState.userName);
      if (termState.userDetailKnown) {
        status.append(", ");
        status.append(termState.userDetail);
      }
      // One short of the full width, so the text does not reach the last column.
      status.truncate(ScreenColumns - 1);
      // The name is the caller's: shown, never acted on.
      localWriteText(status.view());
      restoreCursor();
    }
    return;
  }
  uint8_t n = static_cast<uint8_t>(termState.windowBottom - termState.windowTop + 1);
  static constexpr char Spaces[] =
      "                                                                             ";
  static_assert(sizeof Spaces - 1 == 77);
  // Works from the bottom row up, so the cursor ends at the window's first row. Top 5 and bottom
  // 20 clear rows 16 to 1.
  for (unsigned i = n; i >= 1; --i) {
    moveCursor(1, static_cast<uint8_t>(i));
    if (i < WindowRows) {
      clearToEol();
    } else {
      doorWrite(std::string_view(Spaces, 77), false);
    }
  }
}

void clearToEol() { doorWrite("\x1b[K", false); }

void cursorToLineStart() { doorWrite("\x1b[79D", false); }

void saveCursor() {
  doorWrite("\x1b[s", false);
  if (termState.remoteMode) {
    uint8_t row = 0, column = 0;
    biosGetCursor(row, column);
    // BIOS positions count from 0 and window positions from 1, hence the 2. Column 9 with
    // windowLeft 5 is saved as 6, and restoreCursor turns it back into screen column 6 + 5 - 1 =
    // 10, counted from 1.
    termState.savedColumn = static_cast<uint8_t>(column + 2 - termState.windowLeft);
    termState.savedRow = static_cast<uint8_t>(row + 2 - termState.windowTop);
  }
}

void restoreCursor() {
  doorWrite("\x1b[u", false);
  if (termState.remoteMode) {
    ShortString<255> s("\x1b[");
    appendNumber(s, static_cast<uint8_t>(termState.savedRow + termState.windowTop - 1));
    s.append(';');
    appendNumber(s, static_cast<uint8_t>(termState.savedColumn + termState.windowLeft - 1));
    s.append('H');
    localWrite(s.view());
  }
}
