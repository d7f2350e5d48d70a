// The program driver: start-up, the usage exit, the colour question, the
// menu loop and the closing box.
#include <bitset>
#include <string_view>

#include "app/menu.h"
#include "door/doorstate.h"
#include "door/startup.h"
#include "runtime/halt.h"
#include "serial/uart.h"
#include "term/input.h"
#include "term/output.h"

namespace {

constexpr std::string_view CreditLine1 = "  A menu of bulletins, news and notes for callers  ";
constexpr std::string_view CreditLine2 = "   Written for any board that wants one. Enjoy!    ";
constexpr std::string_view VersionLine = "           - QUELMAR Door Version 1.2 -            ";
static_assert(CreditLine1.size() == 51 && CreditLine2.size() == 51 && VersionLine.size() == 51);

ShortString<55> boxRow(char left, char fill, char right, std::string_view tail) {
  ShortString<55> row;
  row.append(left);
  for (int i = 0; i < 51; ++i) row.append(fill);
  row.append(right);
  row.append(tail);
  return row;
}

ShortString<55> boxText(std::string_view text, char shadow) {
  ShortString<55> row;
  row.append('\xBA');
  row.append(text);
  row.append('\xBA');
  row.append(' ');
  row.append(shadow);
  return row;
}

void closingBox() {
  doorWrite(" ", true);
  setColor(Colors::Text);
  clearScreen();
  doorWrite(boxRow('\xC9', '\xCD', '\xBB', "  "), true);
  doorWrite(boxText(VersionLine, '\xBF'), true);
  doorWrite(boxText(CreditLine1, '\xB3'), true);
  doorWrite(boxText(CreditLine2, '\xB3'), true);
  doorWrite(boxRow('\xC8', '\xCD', '\xBC', " \xB3"), true);
  ShortString<55> shadow = "  ";
  shadow.append('\xC0');
  for (int i = 0; i < 51; ++i) shadow.append('\xC4');
  shadow.append('\xD9');
  doorWrite(shadow, true);
  doorWrite(" ", true);
  setColor(Colors::Text);
  doorWrite("Returning To The BBS...", true);
}

}  // namespace

void resetPass() {
  MenuState& m = menuState;
  if (!carrierPresent()) serialClose();
  m.entryCount = 0;
  m.lineBuffer.clear();
  m.selectKey = ' ';
  m.lineCount = 0;
  m.chosenPath.clear();
  m.quitRequested = false;
}

void runDoor() {
  startDoor("TREVALIN.DOC", "", "QUELMAR.ERR", "QUELMAR", "1.0", std::bitset<256>{});
  installLineLostExit();
  serialOpen();

  if (doorState.configPath.empty()) {
    localWrite("You Need To Include The CONFIG Filename and Path With The /J:FILENAME.XXX", true);
    localWrite("Switch For This Door! Please See The QUELMAR Documentation For More Info!", true);
    localWrite("", true);
    localWrite("EXAMPLE: QUELMAR /6 /J:D:\\SF\\DOOR\\QUELMAR.CFG", true);
    serialClose();
    haltProgram(2);
  }

  askColor();
  menuState.quitRequested = false;
  flushInput();

  do {
    resetPass();
    loadMenu();
    centerTitles();
    showMenu();
  } while (!menuState.quitRequested && carrierPresent());

  closingBox();
  serialClose();
  haltProgram(0);
}
