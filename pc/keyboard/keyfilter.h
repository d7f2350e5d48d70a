// What reaches libtermkey is cleaned first. libtermkey (0.22) makes up keys
// from fields it never set, or reads past its tables, on some sequences that
// no key sends; this filter lets through only the forms keys take:
// - broken UTF-8 is dropped (on a UTF-8 terminal);
// - a control sequence (as the escape scanner reads it) keeps digits and ";"
//   only, at most ansi::MaxParameters numbers of at most
//   ansi::MaxParameterDigits digits; one with a private marker,
//   intermediates, controls or other bytes inside, a final byte no
//   key ends with, "~" or "u" without a leading number, "ESC [ 27 ~" with
//   fewer than three numbers, or "M" with parameters gets the final byte
//   "x", which names no key;
// - the three bytes of a mouse report (ESC [ M b x y) become printable;
// - ESC P and ESC ], which the library would read as the start of a
//   string, are Alt-P and Alt-] in their CSI u form.
#pragma once

#include <cstdint>
#include <string>

#include "pc/ansi/escscan.h"

namespace pc {

class KeySequenceFilter {
 public:
  // utf8: the terminal sends UTF-8; otherwise every byte is a character.
  explicit KeySequenceFilter(bool utf8) : utf8_(utf8) {}

  // Appends what of byte b may reach the library to clean. Returns false
  // when b is a character key by itself, which the caller takes instead:
  // a code page 437 letter in 0x80..0x9F (not a C1 control) on a terminal
  // that is not UTF-8.
  bool take(uint8_t b, std::string& clean);
  // The library gave out what it held (the escape time-out passed): the
  // next byte starts afresh.
  void libraryFlushed() {
    scanner_.reset();
    escapes_ = 0;
    mouseLeft_ = 0;
  }

 private:
  // A byte of a UTF-8 character, or one that breaks it off; false leaves
  // the byte to the key states.
  bool utf8Byte(uint8_t b, std::string& clean);
  // The final byte of a control sequence, or "x" in its place.
  uint8_t csiFinal(uint8_t b);
  // Notes a parameter byte; false when it is left out.
  bool csiParameter(uint8_t b);
  void mouseByte(std::string& clean, uint8_t b);

  // The library holds an open control sequence.
  bool inCsi() const;

  bool utf8_;
  ansi::EscScanner scanner_;
  uint8_t escapes_ = 0;          // ESC bytes in a row given to the library
  bool csiBroken_ = false;       // the open sequence gets the final byte "x"
  uint8_t csiFirst_ = 0;         // its first parameter byte, 0 before it
  uint8_t csiDigits_ = 0;        // digits in a row
  uint8_t csiSeparators_ = 0;    // its ";" so far (up to MaxParameters)
  uint32_t csiFirstNumber_ = 0;  // and the value of its first number
  uint8_t mouseLeft_ = 0;        // bytes of a mouse report still to come
  std::string utf8Pending_;      // an unfinished UTF-8 character
  int utf8Needed_ = 0;           // its continuation bytes still to come
};

}  // namespace pc
