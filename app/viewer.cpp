// The paged viewer: the chosen file 22 lines at a time, with the MORE
// prompt between pages and the END prompt at the end of the file.
#include "app/menu.h"
#include "serial/uart.h"
#include "term/input.h"
#include "term/output.h"

void morePrompt() {
  MenuState& m = menuState;
  if (!carrierPresent()) serialClose();

  struct Piece {
    uint8_t color, mono;
    const char* text;
  };
  static const Piece pieces[] = {
      {83, 37, "MORE: "}, {87, 37, "<"},  {81, 37, "S"},     {87, 37, ">"},  {84, 37, "top, "},
      {87, 37, "<"},      {81, 37, "N"},  {87, 37, ">"},     {84, 37, "onstop, "},
      {87, 37, "< "},     {81, 37, "ENTER"}, {87, 37, " >"}, {84, 37, " to continue?"},
  };
  for (const Piece& p : pieces) {
    setColor(p.color, p.mono);
    doorWrite(p.text, false);
  }

  char key = upCase(static_cast<char>(doorReadKey()));
  setColor(87, 37);
  if (key == 'S')
    m.stopListing = true;
  else if (key == 'N')
    m.nonstopListing = true;
  else
    m.lineCount = 0;

  cursorToLineStart();
  clearToEol();
}

void viewFile() {
  MenuState& m = menuState;
  m.lineCount = 0;
  m.nonstopListing = false;
  m.stopListing = false;
  do {
    if (!carrierPresent()) serialClose();
    if (m.nonstopListing)
      m.lineCount = 0;
    else
      ++m.lineCount;
    m.textFile.readLine(m.lineBuffer);
    // A waiting key stops the listing after this line; it is not read here.
    if (doorKeyPressed()) m.stopListing = true;
    doorWrite(m.lineBuffer, true);
    if (m.lineCount == PageLines) morePrompt();
    if (m.textFile.eof()) {
      m.stopListing = true;
      setColor(86, 37);
      doorWrite("END: <Any KEY To Continue>", false);
      doorReadKey();
      cursorToLineStart();
      clearToEol();
    }
  } while (!m.stopListing);
}
