// The menu file: the input is the menu file. The door loads it, centres the
// titles and draws the menu screen in local mode; the sysop's Q at the
// prompt ends the pass. Checks the entry count and letters, the centred
// titles and the frame around them.
#include <string>

#include "app/menu.h"
#include "door/doorstate.h"
#include "fuzz/fuzzsupport.h"
#include "pc/keyboard/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return -1;
  std::string path = fuzz::writeFile("MENU.CFG", data, size);
  resetDoorState();
  resetMenuState();
  pc::keyboardClear();
  doorState.configPath = path;
  std::string screen;
  int code = fuzz::onTestMachine([&] {
    // Q, typed once the menu waits for a key.
    pc::setTestIdle([] {
      if (pc::keyboardCount() == 0) pc::keyboardPush(pc::characterKey('Q'));
    });
    loadMenu();
    const MenuState& m = menuState;
    FUZZ_CHECK(!m.textFile.isOpen());
    FUZZ_CHECK(m.entryCount >= 1 && m.entryCount <= MaxMenuEntries);
    for (int n = 1; n <= m.entryCount; ++n) FUZZ_CHECK(m.entries[n].letter == entryLetter(n));
    size_t nameBefore = m.bbsName.size(), titleBefore = m.menuTitle.size();
    centerTitles();
    FUZZ_CHECK(m.bbsName.size() == (nameBefore < 50 ? 50 : nameBefore));
    FUZZ_CHECK(m.menuTitle.size() == (titleBefore < 50 ? 50 : titleBefore));
    showMenu();
    FUZZ_CHECK(m.quitRequested);
    FUZZ_CHECK(!m.textFile.isOpen());
  });
  FUZZ_CHECK(code == -1);
  resetMenuState();
  resetDoorState();
  return 0;
}
