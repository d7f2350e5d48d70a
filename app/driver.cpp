// The program driver: start-up, the usage exit, the colour question, the
// menu loop and the closing box.
#include <bitset>
#include <string_view>

#include "app/box.h"
#include "app/menu.h"
#include "door/doorstate.h"
#include "door/startup.h"
#include "platform/calllog.h"
#include "runtime/halt.h"
#include "runtime/localscreen.h"
#include "serial/uart.h"
#include "term/input.h"
#include "term/output.h"

namespace {

constexpr int BoxWidth = 51;
constexpr std::string_view CreditLine1 = "  A menu of bulletins, news and notes for callers  ";
constexpr std::string_view CreditLine2 = "   Written for any board that wants one. Enjoy!    ";
constexpr std::string_view VersionLine = "           - QUELMAR Door Version 1.2 -            ";
static_assert(CreditLine1.size() == BoxWidth && CreditLine2.size() == BoxWidth &&
              VersionLine.size() == BoxWidth);

// The row fills its 55 characters exactly: the double line, 51 of text, then the double line, a
// space and the shadow. A new text must keep the width asserted above.
ShortString<55> boxText(std::string_view text, char shadow) {
  ShortString<55> row;
  row.append(box::DoubleVertical);
  row.append(text);
  box::appendEdge(row, shadow);
  return row;
}

void closingBox() {
  doorWrite(" ", true);
  setColor(Colors::Text);
  clearScreen();
  ShortString<55> row;
  box::appendRow(row, box::DoubleTopLeft, box::DoubleHorizontal, box::DoubleTopRight, BoxWidth);
  row.append("  ");
  doorWrite(row, true);
  doorWrite(boxText(VersionLine, box::SingleTopRight), true);
  doorWrite(boxText(CreditLine1, box::SingleVertical), true);
  doorWrite(boxText(CreditLine2, box::SingleVertical), true);
  row.clear();
  box::appendRow(row, box::DoubleBottomLeft, box::DoubleHorizontal, box::DoubleBottomRight,
                 BoxWidth);
  row.append(' ');
  row.append(box::SingleVertical);
  doorWrite(row, true);
  // Two spaces shift the shadow's lower line right: 2 + 1 + 51 + 1 puts its corner in column 55,
  // under the shadow's vertical line.
  row = "  ";
  box::appendRow(row, box::SingleBottomLeft, box::SingleHorizontal, box::SingleBottomRight,
                 BoxWidth);
  doorWrite(row, true);
  doorWrite(" ", true);
  setColor(Colors::Text);
  doorWrite("Returning To The BBS...", true);
}

}  // namespace

// Run before each load. The entries keep their old text, but with entryCount at 0 no letter
// selects them until readMenu has filled them again.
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
  // "1.0" is the version the start-up error screen names ("QUELMAR version
  // 1.0."), as sysops have always seen it there; the closing box's
  // "Version 1.2" and --version (the project's version) are texts apart.
  startDoor("TREVALIN.DOC", "", "QUELMAR.ERR", "QUELMAR", "1.0", std::bitset<256>{});
  installLineLostExit();
  serialOpen();

  // Checked before the caller is asked anything. Without a menu file path the run ends with exit
  // code 2, where a menu file that cannot be opened gives 1.
  if (doorState.configPath.empty()) {
    localWrite("You Need To Include The CONFIG Filename and Path With The /J:FILENAME.XXX", true);
    localWrite("Switch For This Door! Please See The QUELMAR Documentation For More Info!", true);
    localWrite("", true);
    localWrite("EXAMPLE: QUELMAR /6 /J:D:\\SF\\DOOR\\QUELMAR.CFG", true);
    serialClose();
    callLogEnd(CallEnd::MenuNotNamed);
    haltProgram(2);
  }

  askColor();
  menuState.quitRequested = false;
  flushInput();

  // Each pass reads the menu file anew, so an edit to it shows at the next menu. centerTitles must
  // follow loadMenu, since it pads the titles just read to the 50 columns that the frame in
  // showMenu needs.
  do {
    resetPass();
    loadMenu();
    centerTitles();
    showMenu();
  } while (!menuState.quitRequested && carrierPresent());

  closingBox();
  serialClose();
  // A quit by the caller is what gets logged, even if the carrier has dropped since.
  callLogEnd(menuState.quitRequested ? CallEnd::CallerQuit : CallEnd::CarrierLost);
  haltProgram(0);
}
