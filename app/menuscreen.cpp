// The menu screen: the framed header, the choices, the minutes left, the
// SELECT prompt and the choice of a file.
#include <cstdio>

#include "app/box.h"
#include "app/menu.h"
#include "platform/calllog.h"
#include "runtime/ascii.h"
#include "runtime/dosfile.h"
#include "runtime/halt.h"
#include "runtime/localscreen.h"
#include "serial/uart.h"
#include "term/input.h"
#include "term/output.h"

namespace {

void writeChar(char c, bool lineEnd) { doorWrite(std::string_view(&c, 1), lineEnd); }

// A frame row without its shadow: 50 fill characters and two corners take up all 52.
ShortString<52> frameRow(char left, char fill, char right) {
  ShortString<52> row;
  box::appendRow(row, left, fill, right, TitleWidth);
  return row;
}

// The right edge of a title row, written at once.
void frameEdge(char shadow) {
  ShortString<3> edge;
  box::appendEdge(edge, shadow);
  doorWrite(edge, true);
}

// One choice line: "  <" letter ">  " text.
void choiceLine(std::string_view letter, std::string_view text) {
  setColor(Colors::Text);
  doorWrite("  <", false);
  setColor(Colors::ChoiceLetter);
  doorWrite(letter, false);
  setColor(Colors::Text);
  doorWrite(">  ", false);
  setColor(Colors::ChoiceText);
  doorWrite(text, true);
}

// Draws the whole screen and leaves the cursor after the prompt. The rows line up at 54 columns: a
// title row is 1 + 50 + 3, the others 52 + 2. The titles are written as they stand, so
// centerTitles must have padded them first.
void drawMenu() {
  MenuState& m = menuState;
  clearScreen();
  setBackground(Attr::Black);
  setColor(Colors::Frame);

  ShortString<60> row = frameRow(box::DoubleTopLeft, box::DoubleHorizontal, box::DoubleTopRight);
  row.append("  ");
  doorWrite(row, true);

  writeChar(box::DoubleVertical, false);
  setColor(Colors::BbsName);
  doorWrite(m.bbsName, false);
  setColor(Colors::Frame);
  frameEdge(box::SingleTopRight);

  writeChar(box::DoubleVertical, false);
  setColor(Colors::MenuTitle);
  doorWrite(m.menuTitle, false);
  setColor(Colors::Frame);
  frameEdge(box::SingleVertical);

  row = frameRow(box::DoubleBottomLeft, box::DoubleHorizontal, box::DoubleBottomRight);
  row.append(' ');
  row.append(box::SingleVertical);
  doorWrite(row, true);

  row = "  ";
  row.append(frameRow(box::SingleBottomLeft, box::SingleHorizontal, box::SingleBottomRight));
  doorWrite(row, true);

  doorWrite(" ", true);

  m.selectKey = ' ';
  for (int n = 1; n <= m.entryCount; ++n) {
    if (!carrierPresent()) serialClose();
    char letter = m.entries[n].letter;
    choiceLine(std::string_view(&letter, 1), m.entries[n].description);
  }
  choiceLine("Q", "Quit Back To BBS");

  setColor(Colors::Text);
  doorWrite(" ", true);

  char minutes[8];
  int len = std::snprintf(minutes, sizeof minutes, "%d", static_cast<int>(minutesLeft()));
  setColor(Colors::Text);
  doorWrite("You have ", false);
  doorWrite(std::string_view(minutes, static_cast<std::size_t>(len)), false);
  doorWrite(" minutes left!", true);

  setColor(Colors::Prompt);
  doorWrite("SELECT: ", false);
  setColor(Colors::Text);
}

// Ends the whole call with exit code 1 instead of going back to the menu. The caller's messages go
// out before serialClose, and showMenu relies on this not returning.
[[noreturn]] void chosenFileNotFound() {
  reportOpenProblem(menuState.chosenPath, OpenFor::Reading);  // why, for the sysop
  setColor(Colors::Text);
  doorWrite(menuState.chosenPath, false);
  doorWrite(" not found! ... Halting !!!!", true);
  doorWrite("RETURNING...", true);
  localWrite("\a\a\a", true);
  serialClose();
  callLogEnd(CallEnd::ChosenFileMissing, 0, menuState.chosenPath);
  haltProgram(1);
}

}  // namespace

// One pass of the menu: draws it, waits for a valid key, then either asks runDoor's loop to stop
// or shows the chosen file. Other keys are passed over without an echo.
void showMenu() {
  MenuState& m = menuState;
  drawMenu();

  // A key that stopped a listing is left unread by viewFile. Without this it would be taken as the
  // next choice.
  flushInput();
  int selection = 0;  // no selection
  char key;
  for (;;) {
    m.selectKey = static_cast<char>(doorReadKey());
    key = upperAscii(m.selectKey);
    if (key == 'Q') break;
    int n = entryOfLetter(key);
    // A letter past the last entry is ignored: with three entries, D gives 4 and the wait goes on.
    if (n >= 1 && n <= m.entryCount) {
      selection = n;
      break;
    }
  }

  setColor(Colors::Text);
  writeChar(key, true);
  if (key == 'Q') {
    m.quitRequested = true;
    return;
  }

  m.chosenPath = m.entries[selection].path;
  // The same textFile served for the menu file, which readMenu has closed by now. It is closed
  // again below, ready for the next pass.
  if (!m.textFile.open(m.chosenPath)) chosenFileNotFound();
  clearScreen();
  viewFile();
  m.textFile.close();
}
