// Output to the caller and the local screen: exact sequences, window
// arithmetic, the status line and the order of the two copies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixture.h"
#include "term/input.h"
#include "term/output.h"

namespace {

using Output = TermTest;

// One row of input and expected local output, shared by the attribute and background tests. An
// empty string in bytes means the call must write nothing.
struct AttrCase {
  uint8_t code;
  const char* bytes;
};

// Both sides of each band edge are listed. Codes 0 to 50 pass through behind 00, 51 to 100 give
// 00;01 and the code less 50, 101 to 150 give 00;05 and the code less 100, and from 151 on it is
// 01;05 and the code less 150. So 84 becomes 34 and 255 becomes 105.
TEST_F(Output, AttributeBandsAtTheirEdges) {
  const AttrCase cases[] = {
      {0, "\x1b[00;0m"},      {37, "\x1b[00;37m"},      {50, "\x1b[00;50m"},    {51, "\x1b[00;01;1m"},
      {84, "\x1b[00;01;34m"}, {100, "\x1b[00;01;50m"},  {101, "\x1b[00;05;1m"}, {150, "\x1b[00;05;50m"},
      {151, "\x1b[01;05;1m"}, {255, "\x1b[01;05;105m"},
  };
  for (const AttrCase& c : cases) {
    setAttr(c.code);
    // local() returns only what was written since it was last read, so each row is compared with
    // its own bytes. The cast to int makes a failure print a number, as a uint8_t would stream as
    // a character.
    EXPECT_EQ(local(), c.bytes) << "code " << int(c.code);
  }
}

// The first code is used with colour on and the second with it off: 84 gives bold 34, 87 gives
// bold 37.
TEST_F(Output, SetColorFollowsTheColourAnswer) {
  termState.colorEnabled = true;
  setColor(84, 87);
  EXPECT_EQ(local(), "\x1b[00;01;34m");
  termState.colorEnabled = false;
  setColor(84, 87);
  EXPECT_EQ(local(), "\x1b[00;01;37m");
}

// Accepted codes are moved up by 10, so 30 becomes 40 and 37 becomes 47. The neighbours 29 and 38
// must write nothing at all.
TEST_F(Output, BackgroundOnlyForCodes30To37) {
  const AttrCase cases[] = {{29, ""}, {30, "\x1b[00;40m"}, {37, "\x1b[00;47m"}, {38, ""}, {0, ""}, {255, ""}};
  for (const AttrCase& c : cases) {
    setBackground(c.code);
    EXPECT_EQ(local(), c.bytes) << "code " << int(c.code);
  }
}

TEST_F(Output, FixedSequences) {
  clearToEol();
  EXPECT_EQ(local(), "\x1b[K");
  cursorToLineStart();
  EXPECT_EQ(local(), "\x1b[79D");
}

struct MoveCase {
  uint8_t left, top, column, row;
  const char* bytes;
};

// Each screen coordinate is the window edge plus the position less 1, kept to 8 bits. With left 5
// and top 3, column 2 and row 4 both land on 6.
TEST_F(Output, CursorPositionIsWindowRelativeWithRowFirstAnd8BitSums) {
  const MoveCase cases[] = {
      {1, 1, 1, 1, "\x1b[1;1H"},     {5, 3, 2, 4, "\x1b[6;6H"},
      {1, 1, 80, 25, "\x1b[25;80H"}, {200, 100, 100, 200, "\x1b[43;43H"},  // 299 and 299 wrap to 43
      {0, 0, 0, 0, "\x1b[255;255H"},                                       // 0 - 1 wraps
  };
  for (const MoveCase& c : cases) {
    termState.windowLeft = c.left;
    termState.windowTop = c.top;
    moveCursor(c.column, c.row);
    EXPECT_EQ(local(), c.bytes) << int(c.left) << "," << int(c.top);
  }
}

TEST_F(Output, SetWindowCapsRightAndBottomAndGoesToItsCorner) {
  setWindow(1, 1, 132, 50);
  EXPECT_EQ(termState.windowRight, 80);
  EXPECT_EQ(termState.windowBottom, 24);
  EXPECT_EQ(local(), "\x1b[1;1H");

  // Right 5 is left of left 10 and bottom 2 is above top 4, yet the values are stored as given and
  // the cursor still goes to row 4, column 10.
  setWindow(10, 4, 5, 2);  // nothing else is checked
  EXPECT_EQ(termState.windowLeft, 10);
  EXPECT_EQ(termState.windowTop, 4);
  EXPECT_EQ(termState.windowRight, 5);
  EXPECT_EQ(termState.windowBottom, 2);
  EXPECT_EQ(local(), "\x1b[4;10H");
}

TEST_F(Output, LocalClearScreenIsTheClearAlone) {
  termState.userName = "Jane Doe";
  termState.userNameKnown = true;
  clearScreen();
  EXPECT_EQ(local(), "\x1b[2J");
  EXPECT_EQ(machine.screen().find("Current Player"), std::string::npos);
}

TEST_F(Output, RemoteClearScreenDrawsTheStatusLineLocallyOnly) {
  goRemote();
  termState.userName = "Jane Doe";
  termState.userNameKnown = true;
  termState.userDetail = "Springfield";
  termState.userDetailKnown = true;
  doorWrite("xyz", false);
  // Reading here discards the local copy of xyz. sent() is not read, so xyz still leads the
  // caller's bytes below.
  local();
  clearScreen();
  // The caller gets the save and restore pair with nothing between them: neither the status text
  // nor the absolute move that ends the local copy.
  EXPECT_EQ(sent(), "xyz\x1b[2J\x1b[s\x1b[u");
  // The clear homes the cursor, so the saved place is row 1, column 1.
  EXPECT_EQ(local(), "\x1b[2J\x1b[sCurrent Player : Jane Doe, Springfield\x1b[u\x1b[1;1H");
  EXPECT_EQ(machine.screenLine(24).substr(0, 40), "Current Player : Jane Doe, Springfield  ");
  int row, col;
  pc::screenCursor(row, col);
  // screenCursor counts from 0 while savedRow and savedColumn count from 1, so both pairs name the
  // top left corner.
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(termState.savedRow, 1);
  EXPECT_EQ(termState.savedColumn, 1);
}

// An unknown name suppresses the line even when the detail is known, and an unknown detail drops
// the comma too. The whole line is cut at 79 characters: the 17 of the label, a 39-character name
// and the comma and space make 58, leaving 21 for the detail, a to u.
TEST_F(Output, StatusLineParts) {
  goRemote();
  struct Case {
    bool nameKnown, detailKnown;
    std::string name, detail, status;  // status "" means none is drawn
  } cases[] = {
      {true, false, "Jane Doe", "ignored", "Current Player : Jane Doe"},
      {false, true, "Jane Doe", "Springfield", ""},
      {true, true, std::string(39, 'N'), std::string(39, 'D'),
       ("Current Player : " + std::string(39, 'N') + ", " + std::string(39, 'D')).substr(0, 79)},
      {true, true, std::string(39, 'N'), "abcdefghijklmnopqrstuvwxyz",
       "Current Player : " + std::string(39, 'N') + ", " + "abcdefghijklmnopqrstu"},
  };
  for (const Case& c : cases) {
    termState.userName = c.name;
    termState.userNameKnown = c.nameKnown;
    termState.userDetail = c.detail;
    termState.userDetailKnown = c.detailKnown;
    pc::resetScreen();
    local();
    clearScreen();
    std::string expected = c.status.empty() ? "\x1b[2J" : "\x1b[2J\x1b[s" + c.status + "\x1b[u\x1b[1;1H";
    EXPECT_EQ(local(), expected) << c.status;
    EXPECT_LE(c.status.size(), 79u);
    EXPECT_EQ(sent(), c.status.empty() ? "\x1b[2J" : "\x1b[2J\x1b[s\x1b[u");
  }
}

TEST_F(Output, SaveAndRestoreTrackTheLocalCursorRelativeToTheWindow) {
  goRemote();
  termState.windowLeft = 5;
  termState.windowTop = 3;
  doorWrite("\x1b[7;12H", false);  // screen row 7, column 12
  saveCursor();
  // Saved positions are window-relative: 7 - 3 + 1 = 5 and 12 - 5 + 1 = 8. Restoring adds the
  // window offset again, which gives the local move to 7;12.
  EXPECT_EQ(termState.savedRow, 5);
  EXPECT_EQ(termState.savedColumn, 8);
  doorWrite("\x1b[1;1H", false);
  local();
  restoreCursor();
  EXPECT_EQ(local(), "\x1b[u\x1b[7;12H");
  EXPECT_EQ(sent(), "\x1b[7;12H\x1b[s\x1b[1;1H\x1b[u");
}

TEST_F(Output, SaveInLocalModeSendsOnlyTheSequence) {
  doorWrite("\x1b[7;12H", false);
  local();
  saveCursor();
  restoreCursor();
  EXPECT_EQ(local(), "\x1b[s\x1b[u");
  // The cursor stood at row 7, column 12, so the unchanged 1 and 1 show that local mode records no
  // position.
  EXPECT_EQ(termState.savedRow, 1);
  EXPECT_EQ(termState.savedColumn, 1);
}

// Builds the expected bytes for window rows from down to to. Rows at or above spacesFrom are
// blanked with 77 spaces, the others with an erase to end of line. It reads windowTop when called,
// so the window must be set first.
std::string rowsCleared(int from, int to, int spacesFrom) {
  std::string s;
  for (int i = from; i >= to; --i) {
    s += "\x1b[" + std::to_string((i + termState.windowTop - 1) & 0xFF) + ";1H";
    s += i < spacesFrom ? std::string("\x1b[K") : std::string(77, ' ');
  }
  return s;
}

// The row count is bottom - top + 1, so top 2 and bottom 24 give 23 rows, and window row 23 is
// screen row 24.
TEST_F(Output, ClearScreenOfALowerWindowClearsItsRowsBottomUp) {
  termState.windowTop = 2;
  termState.windowBottom = 24;
  clearScreen();
  EXPECT_EQ(local(), rowsCleared(23, 1, 24));

  // A window of 25 rows (top 0) blanks rows 25 and 24 with spaces.
  termState.windowTop = 0;
  clearScreen();
  EXPECT_EQ(local(), rowsCleared(25, 1, 24));

  // An empty count does nothing.
  termState.windowTop = 5;
  termState.windowBottom = 4;
  clearScreen();
  EXPECT_EQ(local(), "");
}

// Name and remote mode would be enough for a status line after a full clear. Here both sides get
// the same row-by-row bytes and nothing more.
TEST_F(Output, ClearScreenOfALowerWindowNeverDrawsTheStatusLine) {
  goRemote();
  termState.userName = "Jane";
  termState.userNameKnown = true;
  termState.windowTop = 20;
  termState.windowBottom = 21;
  clearScreen();
  EXPECT_EQ(local(), "\x1b[21;1H\x1b[K\x1b[20;1H\x1b[K");
  EXPECT_EQ(sent(), "\x1b[21;1H\x1b[K\x1b[20;1H\x1b[K");
}

// Quiet mode strips the bell characters from the local copy only, and the caller still gets them.
// Text is cut to 255 characters for both copies, and in local mode nothing is sent.
TEST_F(Output, DoorWriteCopies) {
  struct Case {
    bool remote, quiet;
    std::string text;
    bool lineEnd;
    std::string toCaller, toLocal;
  } cases[] = {
      {false, false, "hello", true, "", "hello\r\n"},
      {false, true, "\a\aA", false, "", "A"},
      {true, false, "", true, "\r\n", "\r\n"},
      {true, false, "\a\aA", false, "\a\aA", "\a\aA"},
      {true, true, "\a\aA", false, "\a\aA", "A"},
      {true, true, "a\ab\a", true, "a\ab\a\r\n", "ab\r\n"},
      {true, false, std::string(300, 'x'), false, std::string(255, 'x'), std::string(255, 'x')},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh state, so remote mode set by one row does not carry into the
    // next.
    resetDoorState();
    if (c.remote) goRemote();
    termState.quietLocal = c.quiet;
    local();
    doorWrite(c.text, c.lineEnd);
    EXPECT_EQ(sent(), c.toCaller) << c.text;
    EXPECT_EQ(local(), c.toLocal) << c.text;
    serialClose();
  }
}

TEST_F(Output, TheCallerGetsTheTextBeforeTheLocalScreen) {
  goRemote();
  // A caller who reads slowly: the door waits on the transmitter in the
  // middle of the text. At that moment nothing may be on the local screen.
  caller.setTransmitCapacity(4);
  caller.stallTransmitter(true);
  // The marker differs from the empty string expected below, so the test also fails if the
  // callback never runs.
  std::string localDuringWait = "(never looked)";
  machine.after(1.0, [&] {
    localDuringWait = machine.console();
    // Releasing the transmitter lets doorWrite finish sending, after which the local copy is
    // written.
    caller.stallTransmitter(false);
  });
  doorWrite("ordered text", true);
  EXPECT_EQ(localDuringWait, "");
  EXPECT_EQ(sent(), "ordered text\r\n");
  EXPECT_EQ(local(), "ordered text\r\n");
}

TEST_F(Output, CarrierLossInTheCallersCopyKeepsTheTextOffTheLocalScreen) {
  goRemote();
  caller.dropCarrier();
  // With the carrier gone doorWrite ends the program instead of returning, so it runs inside
  // exitCodeOf. The exit code is 0, and only the carrier message reaches the local screen because
  // the caller's copy goes first.
  EXPECT_EQ(pc::exitCodeOf([] { doorWrite("never shown", true); }), 0);
  std::string l = local();
  EXPECT_EQ(l.find("never shown"), std::string::npos);
  EXPECT_NE(l.find("Carrier Dropped."), std::string::npos);
}

}  // namespace
