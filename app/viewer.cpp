// The paged viewer: the chosen file 22 lines at a time, with the MORE
// prompt between pages and the END prompt at the end of the file.
#include "app/menu.h"
#include "runtime/ascii.h"
#include "serial/uart.h"
#include "term/input.h"
#include "term/output.h"

void morePrompt() {
  MenuState& m = menuState;
  if (!carrierPresent()) serialClose();

  using namespace Colors;
  struct Piece {
    ColorPair color;
    const char* text;
  };
  static const Piece pieces[] = {
      {Prompt, "MORE: "},
      {Text, "<"},
      {PromptKey, "S"},
      {Text, ">"},
      {PromptText, "top, "},
      {Text, "<"},
      {PromptKey, "N"},
      {Text, ">"},
      {PromptText, "onstop, "},
      {Text, "< "},
      {PromptKey, "ENTER"},
      {Text, " >"},
      {PromptText, " to continue?"},
  };
  for (const Piece& p : pieces) {
    setColor(p.color);
    doorWrite(p.text, false);
  }

  char key = upperAscii(static_cast<char>(doorReadKey()));
  setColor(Colors::Text);
  if (key == 'S') m.stopListing = true;
  else if (key == 'N') m.nonstopListing = true;
  else m.lineCount = 0;

  cursorToLineStart();
  clearToEol();
}

void viewFile() {
  MenuState& m = menuState;
  m.lineCount = 0;
  m.nonstopListing = false;
  m.stopListing = false;
  // A line without end in sight is waited through as a prompt; a key ends
  // it, and then stops the listing as after any line.
  m.textFile.setLongLineProc(waitInLongLine);
  do {
    if (!carrierPresent()) serialClose();
    if (m.nonstopListing) m.lineCount = 0;
    else ++m.lineCount;
    m.textFile.readLine(m.lineBuffer);
    // A waiting key stops the listing after this line; it is not read here.
    if (doorKeyPressed()) m.stopListing = true;
    doorWrite(m.lineBuffer, true);
    if (m.lineCount == PageLines) morePrompt();
    if (m.textFile.eof()) {
      m.stopListing = true;
      setColor(Colors::EndPrompt);
      doorWrite("END: <Any KEY To Continue>", false);
      doorReadKey();
      cursorToLineStart();
      clearToEol();
    }
  } while (!m.stopListing);
}
