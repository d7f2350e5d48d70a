// The ways the door's output is read on its way out: the translation for
// the sysop's terminal, the filter in front of the screen model, and the
// translation for a caller on a UTF-8 terminal.
#pragma once

#include <cstddef>
#include <string>

#include "pc/ansi/escscan.h"

namespace pc {

// How a terminal shows the door's code page 437 bytes: as UTF-8 glyphs; as
// the bytes themselves on a terminal declared CP437 (luit -encoding CP437
// and CP437 terminals show 0x80-0x9F as letters); or, in a C locale, on a
// terminal of unknown 8-bit character set, where 0x80-0x9F would be C1
// controls (CSI, OSC, DCS ...) and are shown as "?".
enum class TerminalGlyphs { Utf8, Cp437, Unknown8Bit };

// Whether a control sequence is one a DOS ANSI screen acts on: cursor
// position and moves (H, f, A-D), erase in display and line (J, K), SGR
// (m), save and restore (s, u), with plain numbers, and the DOS screen
// modes (ESC[=Nh, ESC[=Nl and ESC[?7h, ESC[?7l). Exposed for tests.
bool dosScreenSequence(const ansi::Sequence& s);

// The output translation, exposed for tests: how bytes the door writes reach
// the sysop's console. A terminal is a DOS ANSI screen: it gets printed
// text, the controls a PC's screen acts on (BEL, BS, TAB, LF, CR) and the
// sequences of dosScreenSequence, whole, with a home after "ESC[2J" as
// ANSI.SYS does. Every other escape or control sequence, every string (DCS,
// OSC, PM, APC, SOS) and anything broken off is left out, so that nothing a
// text file or a caller's name holds reprograms the terminal or has it
// answer. A byte the PC shows as a glyph (other low codes, DEL) goes out as
// that glyph in UTF-8, or as "?" (NUL as a blank) without UTF-8. A file or
// pipe gets the bytes unchanged. The translator keeps its state between
// calls.
class ConsoleTranslator {
 public:
  ConsoleTranslator(bool terminal, bool utf8, bool cp437 = false)
      : terminal_(terminal),
        glyphs_(utf8 ? TerminalGlyphs::Utf8 : cp437 ? TerminalGlyphs::Cp437 : TerminalGlyphs::Unknown8Bit) {}
  void translate(const unsigned char* data, size_t length, std::string& out);
  // Text of which every byte is a character (the status line's name): the
  // controls show as their glyphs and act on nothing. Leaves the state alone.
  void translateText(const unsigned char* data, size_t length, std::string& out) const;
  // What puts the terminal back in the modes it had, once the door is done:
  // line wrap on again after an "ESC[?7l" or "ESC[=7l" that went out.
  std::string restoreModes() const { return wrapOff_ ? "\x1b[?7h" : ""; }

 private:
  bool terminal_;
  bool wrapOff_ = false;
  TerminalGlyphs glyphs_;
  ansi::EscScanner scanner_;
};

// What of the bytes the door writes reaches the screen model's emulator
// (libvterm, in UTF-8): the ANSI.SYS save and restore ("ESC[s", "ESC[u")
// become the DEC ones; strings draw nothing and are left out; a sequence
// goes on only once it is known whole, and only in the forms libvterm takes
// safely. Keeps its state between calls.
class ScreenModelFilter {
 public:
  void filter(const unsigned char* data, size_t length, std::string& out);
  // Between sequences: the next byte starts afresh.
  bool ground() const { return scanner_.ground(); }

 private:
  ansi::EscScanner scanner_;
};

// Every byte as the glyph a PC shows for it, in UTF-8 (the model's form of
// text whose controls act on nothing).
void appendGlyphs(const unsigned char* data, size_t length, std::string& out);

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
  ansi::EscScanner scanner_;
};

}  // namespace pc
