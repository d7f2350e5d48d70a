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
constexpr ColorPair Text{87, 37};          // bright white
constexpr ColorPair Frame{85, 37};         // bright magenta
constexpr ColorPair BbsName{86, 37};       // bright cyan
constexpr ColorPair MenuTitle{83, 37};     // bright yellow
constexpr ColorPair ChoiceLetter{83, 37};  // bright yellow
constexpr ColorPair ChoiceText{81, 37};    // bright red
constexpr ColorPair Prompt{83, 37};        // bright yellow: "SELECT: ", "MORE: "
constexpr ColorPair PromptKey{81, 37};     // bright red: the keys a prompt offers
constexpr ColorPair PromptText{84, 37};    // bright blue: the words after a key
constexpr ColorPair EndPrompt{86, 37};     // bright cyan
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
