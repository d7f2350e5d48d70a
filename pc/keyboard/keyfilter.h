// What reaches libtermkey is cleaned first. libtermkey (0.22) makes up keys
// from fields it never set, or reads past its tables, on some sequences that
// no key sends; this filter lets through only the forms keys take:
// - broken UTF-8 is dropped (on a UTF-8 terminal);
// - a control sequence keeps digits and ";" only, at most MaxKeyParameters
//   bytes with at most MaxKeyDigits digits in a row; one with a private
//   marker, intermediates, controls or other bytes inside, a final byte no
//   key ends with, "~" or "u" without a leading number, "ESC [ 27 ~" with
//   fewer than three numbers, or "M" with parameters gets the final byte
//   "x", which names no key;
// - the three bytes of a mouse report (ESC [ M b x y) become printable.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

class KeySequenceFilter {
 public:
  static constexpr uint8_t MaxKeyParameters = 16;
  static constexpr uint8_t MaxKeyDigits = 5;

  // utf8: the terminal sends UTF-8; otherwise every byte is a character.
  explicit KeySequenceFilter(bool utf8) : utf8_(utf8) {}

  // Appends what of byte b may reach the library to clean. Returns false
  // when b is a character key by itself, which the caller takes instead:
  // a code page 437 letter in 0x80..0x9F (not a C1 control) on a terminal
  // that is not UTF-8.
  bool take(uint8_t b, std::string& clean);

 private:
  // A byte of a UTF-8 character, or one that breaks it off; false leaves
  // the byte to the key states.
  bool utf8Byte(uint8_t b, std::string& clean);
  // The final byte of a control sequence, or "x" in its place.
  uint8_t csiFinal(uint8_t b);
  // Notes a parameter byte; false when it is left out.
  bool csiParameter(uint8_t b);
  void mouseByte(std::string& clean, uint8_t b);

  enum class State { Ground, Escape, Csi, Mouse };
  bool utf8_;
  State state_ = State::Ground;
  uint8_t escapes_ = 0;          // ESC bytes in a row given to the library
  bool csiBroken_ = false;       // the open sequence gets the final byte "x"
  uint8_t csiFirst_ = 0;         // its first parameter byte, 0 before it
  uint8_t csiLength_ = 0;        // its parameter bytes so far
  uint8_t csiDigits_ = 0;        // digits in a row
  uint8_t csiSeparators_ = 0;    // its ";" so far
  uint32_t csiFirstNumber_ = 0;  // and the value of its first number
  uint8_t mouseLeft_ = 0;        // bytes of a mouse report still to come
  std::string utf8Pending_;      // an unfinished UTF-8 character
  int utf8Needed_ = 0;           // its continuation bytes still to come
};

}  // namespace pc
