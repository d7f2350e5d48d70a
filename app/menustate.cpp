/*
 * Holds the one menu state that the loader, the menu screen and the viewer share, and maps entry
 * numbers to keys and back with Q left out.
 */
#include "app/menu.h"

MenuState menuState;

char entryLetter(int n) {
  if (n >= 1 && n <= 16) return static_cast<char>('A' + n - 1);
  // 17 gives R and 25 gives Z, so Q never names an entry.
  if (n >= 17 && n <= MaxMenuEntries) return static_cast<char>('R' + n - 17);
  return ' ';
}

int entryOfLetter(char key) {
  if (key >= 'A' && key <= 'P') return key - 'A' + 1;
  if (key >= 'R' && key <= 'Z') return key - 'R' + 17;
  return 0;
}

void resetMenuState() {
  if (menuState.textFile.isOpen()) menuState.textFile.close();
  menuState.lineBuffer.clear();
  for (auto& e : menuState.entries) e = MenuEntry{};
  menuState.entryCount = 0;
  menuState.bbsName.clear();
  menuState.menuTitle.clear();
  menuState.lineCount = 0;
  menuState.stopListing = false;
  menuState.nonstopListing = false;
  menuState.selectKey = ' ';
  menuState.chosenPath.clear();
  menuState.quitRequested = false;
}
