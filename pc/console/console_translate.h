// The ways the door's output is read on its way out: the translation for
// the sysop's terminal, the filter in front of the screen model, and the
// translation for a caller on a UTF-8 terminal.
#pragma once

#include <cstddef>
#include <string>

namespace pc {

// The output translation, exposed for tests: how bytes the door writes reach
// a terminal, given whether it is one and whether it speaks UTF-8 (then
// every byte but the controls the PC's console acts on shows its CP437
// glyph). On a terminal "ESC[2J" is followed by a home, as ANSI.SYS does,
// and what would reprogram the terminal or have it answer is left out:
// strings (DCS, OSC, PM, APC, SOS) and queries (ESC[6n, ESC[c, ESC Z, ...).
// A file or pipe gets the bytes unchanged. The translator keeps
// escape-sequence state between calls.
class ConsoleTranslator {
 public:
  ConsoleTranslator(bool terminal, bool utf8) : terminal_(terminal), utf8_(utf8) {}
  void translate(const unsigned char* data, size_t length, std::string& out);

 private:
  // Each takes one byte in its state; false leaves the byte to be shown.
  bool escapeByte(unsigned char b, std::string& out);
  bool csiByte(unsigned char b, std::string& out);

  // String: inside a string left out; StringEscape: an ESC inside one.
  // Csi holds the sequence's parameters back until its final byte shows
  // whether it goes on; CsiDropping: one too long for any terminal to read
  // right, left out whole.
  enum class State { Ground, Escape, Csi, CsiDropping, String, StringEscape };
  bool terminal_;
  bool utf8_;
  State state_ = State::Ground;
  std::string params_;
};

// What of the bytes the door writes reaches the screen model's emulator
// (libvterm, in UTF-8): the ANSI.SYS save and restore ("ESC[s", "ESC[u")
// become the DEC ones; strings (DCS, OSC and the like) draw nothing and
// are left out; a sequence goes on only once it is known whole, and only
// in the forms libvterm takes safely. Keeps its state between calls.
class ScreenModelFilter {
 public:
  void filter(const unsigned char* data, size_t length, std::string& out);
  // Between sequences: the next byte starts afresh.
  bool ground() const { return state_ == State::Ground; }

 private:
  // Each takes one byte in its state; false leaves the byte to be shown.
  bool stringByte(unsigned char b);
  bool intermediateByte(unsigned char b, std::string& out);
  bool escapeByte(unsigned char b, std::string& out);
  bool csiByte(unsigned char b, std::string& out);

  // String: a DCS, OSC, PM, APC or SOS string; StringEscape: an ESC inside
  // one. EscapeIntermediate: an escape with intermediate bytes (ESC ( B).
  enum class State { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape };
  State state_ = State::Ground;
  std::string params_;  // the held-back parameters or intermediates
};

// A caller's UTF-8 terminal (a line with the utf8 option): every byte the
// PC shows as a glyph goes out as that glyph in UTF-8, as on the sysop's
// console (0x80-0xFF, and the low codes but the controls the console acts
// on); NUL and DEL stay as they are, so do escape and control sequences,
// and "ESC[2J" is followed by a home, as ANSI.SYS does. Nothing is held
// back or left out: each byte's output is complete when it returns.
class Utf8CallerTranslator {
 public:
  void translate(unsigned char b, std::string& out);
  // The same for a block, with the runs that pass unchanged copied whole.
  void translate(const unsigned char* data, size_t n, std::string& out);

 private:
  enum class State { Ground, Escape, Csi };
  State state_ = State::Ground;
  // The parameters so far are exactly "2" (as far as a clear cares).
  bool clearParams_ = false;
  bool noParams_ = true;
};

}  // namespace pc
