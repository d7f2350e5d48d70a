// The model of the 80x25 screen the console drew: libvterm behind the
// screen-model filter. The built program asks it only where the cursor is;
// the test machine also reads the characters.
#pragma once

#include <cstddef>
#include <string>

#include "pc/console/console_translate.h"
#include "platform/screen.h"

struct VTerm;
struct VTermScreen;

namespace pc {

class ScreenModel {
 public:
  ScreenModel() = default;
  ~ScreenModel();
  ScreenModel(const ScreenModel&) = delete;
  ScreenModel& operator=(const ScreenModel&) = delete;

  // Clears the screen and homes the cursor; the modes are as after reset.
  void reset();
  // From now on the model keeps only the cursor and the terminal's state,
  // not the characters (row() is blank), and takes the door's bytes in
  // lazily (see feed).
  void keepCursorOnly();

  // Bytes the door wrote to the console, through the filter.
  void feed(const unsigned char* data, size_t length);
  // Bytes that go to the emulator as they are (the BIOS cursor service).
  void feedRaw(const std::string& bytes);

  // Row r (0..24) as 80 CP437 bytes (blank while keeping the cursor only).
  std::string row(int r);
  // The cursor, counted from 0.
  void cursor(int& row, int& column);

  // Bytes taken but not yet given to the emulator (tests).
  size_t pendingBytes() const { return pending_.size(); }

 private:
  // Held bytes beyond this are settled at once, so the store stays small.
  static constexpr size_t PendingLimit = size_t{16} * 1024;

  void create();
  VTerm* term();
  // Gives the emulator what the cursor needs of the held bytes.
  void settle();
  void feedNow(const unsigned char* data, size_t length);
  void noteModes(const std::string& filtered);

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursorOnly_ = false;
  // Every sequence the emulator got since its reset leaves the modes and
  // margins as they were (only text, the cursor and the pen changed).
  bool plainModes_ = true;
  ScreenModelFilter filter_;
  std::string filtered_;
  std::string pending_;  // keeping the cursor only: bytes not yet given
};

// Where in bytes the cursor stops depending on what came before, given an
// emulator in its reset modes and margins and a filter between sequences at
// the start: just past the last sequence that sets the cursor outright, or
// past a CR LF that enough line feeds have brought to the bottom row, with
// nothing before it but text, controls and sequences that keep the modes,
// the margins and the saved cursor. restart is what leaves the emulator as
// those bytes would (for the cursor). 0 when there is no such point.
// Exposed for tests.
size_t screenModelCut(const std::string& bytes, std::string& restart);

}  // namespace pc
