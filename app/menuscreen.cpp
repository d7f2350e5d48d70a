// The menu screen: the framed header, the choices, the minutes left, the
// SELECT prompt and the choice of a file.
#include <cstdio>

#include "app/menu.h"
#include "runtime/halt.h"
#include "serial/uart.h"
#include "term/input.h"
#include "term/output.h"

namespace {

// Code page 437 frame characters.
constexpr char DoubleTopLeft = '\xC9';
constexpr char DoubleHorizontal = '\xCD';
constexpr char DoubleTopRight = '\xBB';
constexpr char DoubleVertical = '\xBA';
constexpr char DoubleBottomLeft = '\xC8';
constexpr char DoubleBottomRight = '\xBC';
constexpr char SingleVertical = '\xB3';
constexpr char SingleBottomLeft = '\xC0';
constexpr char SingleHorizontal = '\xC4';
constexpr char SingleBottomRight = '\xD9';

void writeChar(char c, bool lineEnd) { doorWrite(std::string_view(&c, 1), lineEnd); }

ShortString<52> frameRow(char left, char fill, char right) {
  ShortString<52> row;
  row.append(left);
  for (int i = 0; i < TitleWidth; ++i) row.append(fill);
  row.append(right);
  return row;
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

void drawMenu() {
  MenuState& m = menuState;
  clearScreen();
  setBackground(30);
  setColor(Colors::Frame);

  ShortString<60> row = frameRow(DoubleTopLeft, DoubleHorizontal, DoubleTopRight);
  row.append("  ");
  doorWrite(row, true);

  writeChar(DoubleVertical, false);
  setColor(Colors::BbsName);
  doorWrite(m.bbsName, false);
  setColor(Colors::Frame);
  doorWrite(std::string_view("\xBA \xBF", 3), true);

  writeChar(DoubleVertical, false);
  setColor(Colors::MenuTitle);
  doorWrite(m.menuTitle, false);
  setColor(Colors::Frame);
  doorWrite(std::string_view("\xBA \xB3", 3), true);

  row = frameRow(DoubleBottomLeft, DoubleHorizontal, DoubleBottomRight);
  row.append(' ');
  row.append(SingleVertical);
  doorWrite(row, true);

  row = "  ";
  row.append(frameRow(SingleBottomLeft, SingleHorizontal, SingleBottomRight));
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

[[noreturn]] void chosenFileNotFound() {
  setColor(Colors::Text);
  doorWrite(menuState.chosenPath, false);
  doorWrite(" not found! ... Halting !!!!", true);
  doorWrite("RETURNING...", true);
  localWrite("\a\a\a", true);
  serialClose();
  haltProgram(1);
}

}  // namespace

void showMenu() {
  MenuState& m = menuState;
  drawMenu();

  flushInput();
  int selection = 0;  // no selection
  char key;
  for (;;) {
    m.selectKey = static_cast<char>(doorReadKey());
    key = upCase(m.selectKey);
    if (key == 'Q') break;
    int n = entryOfLetter(key);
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
  if (!m.textFile.open(m.chosenPath)) chosenFileNotFound();
  clearScreen();
  viewFile();
  m.textFile.close();
}
