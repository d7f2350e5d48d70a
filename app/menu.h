// The menu door: its global state, the menu file, the menu screen, the
// paged viewer and the driver.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/shortstring.h"
#include "runtime/textfile.h"
#include "term/output.h"

constexpr int MaxMenuEntries = 25;
constexpr int TitleWidth = 50;
constexpr int PageLines = 22;

// The colours of the menu, the viewer's prompts and the closing box.
namespace Colors {
using Attr::bright, Attr::Red, Attr::Yellow, Attr::Blue, Attr::Magenta, Attr::Cyan, Attr::White;
constexpr ColorPair Text{bright(White), White};
constexpr ColorPair Frame{bright(Magenta), White};
constexpr ColorPair BbsName{bright(Cyan), White};
constexpr ColorPair MenuTitle{bright(Yellow), White};
constexpr ColorPair ChoiceLetter{bright(Yellow), White};
constexpr ColorPair ChoiceText{bright(Red), White};
constexpr ColorPair Prompt{bright(Yellow), White};    // "SELECT: ", "MORE: "
constexpr ColorPair PromptKey{bright(Red), White};    // the keys a prompt offers
constexpr ColorPair PromptText{bright(Blue), White};  // the words after a key
constexpr ColorPair EndPrompt{bright(Cyan), White};
}  // namespace Colors

struct MenuEntry {
  char letter = ' ';
  ShortString<70> description;
  ShortString<80> path;
};

struct MenuState {
  // Menu file.
  TextFile textFile;                      // the menu file while it is read, then the chosen file
  ShortString<80> lineBuffer;             // the line last read from textFile
  MenuEntry entries[MaxMenuEntries + 1];  // numbered from 1; entries[0] is unused
  int16_t entryCount = 0;
  ShortString<60> bbsName;
  ShortString<60> menuTitle;
  // Viewer.
  int16_t lineCount = 0;
  bool stopListing = false;
  bool nonstopListing = false;
  // Menu screen.
  char selectKey = ' ';
  ShortString<255> chosenPath;
  bool quitRequested = false;
};

extern MenuState menuState;

// Letter of entry n (1..25): A..P, then R..Z (Q is the quit key).
char entryLetter(int n);
// Entry number of an (upper-case) letter key, or 0 when it names no entry.
int entryOfLetter(char key);

void loadMenu();
// Reads the menu file into menuState as loadMenu does; false when the file
// cannot be opened or has a line of more than TextFile::LongLineBytes
// (textFile.lineTooLong() tells; loadMenu then ends the call).
bool readMenu();
void centerTitles();
void showMenu();
void viewFile();
void morePrompt();
void resetPass();
[[noreturn]] void runDoor();

// Puts the menu state back to its program-start value (tests).
void resetMenuState();
