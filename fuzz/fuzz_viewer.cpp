// The paged viewer: the input is a text file, shown as a chosen menu entry
// is. The first byte gives how many of the next bytes are the keys the
// sysop types at the MORE and END prompts (cycled; Enter once they run
// out). Every listing must end, with the prompts erased and the file closed
// by the caller as the menu screen does.
#include <string>

#include "app/menu.h"
#include "door/doorstate.h"
#include "fuzz/fuzzsupport.h"
#include "pc/keyboard/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return -1;
  size_t keyCount = data[0] % 16;
  if (keyCount > size - 1) keyCount = size - 1;
  std::string keys(reinterpret_cast<const char*>(data + 1), keyCount);
  std::string path = fuzz::writeFile("TEXT.TXT", data + 1 + keyCount, size - 1 - keyCount);

  resetDoorState();
  resetMenuState();
  pc::keyboardClear();
  size_t nextKey = 0;
  int prompts = 0;
  int code = fuzz::onTestMachine([&] {
    pc::setTestIdle([&] {
      if (pc::keyboardCount() != 0) return;
      ++prompts;
      // No sysop keys: F9 and F10 would end the program by design.
      uint8_t k = keys.empty() ? '\r' : static_cast<uint8_t>(keys[nextKey++ % keys.size()]);
      pc::keyboardPush(k == 0 ? pc::characterKey('\r') : pc::characterKey(k));
    });
    MenuState& m = menuState;
    m.chosenPath = path;
    FUZZ_CHECK(m.textFile.open(m.chosenPath));
    viewFile();
    FUZZ_CHECK(m.stopListing);
    FUZZ_CHECK(m.lineCount <= PageLines);
    m.textFile.close();
  });
  FUZZ_CHECK(code == -1);
  // One prompt at most per 22 lines of the file, and the END prompt.
  FUZZ_CHECK(static_cast<size_t>(prompts) <= (size / PageLines) + 2);
  resetMenuState();
  resetDoorState();
  return 0;
}
