#include "pc/keyboard/keyfilter.h"

#include <cstring>

namespace pc {

bool KeySequenceFilter::inCsi() const {
  ansi::State s = scanner_.state();
  return s >= ansi::State::CsiEntry && s <= ansi::State::CsiIgnore;
}

bool KeySequenceFilter::take(uint8_t b, std::string& clean) {
  using ansi::Action;
  if (utf8_ && (b >= 0x80 || utf8Needed_ > 0) && utf8Byte(b, clean)) return true;
  if (mouseLeft_ > 0) {
    mouseByte(clean, b);
    return true;
  }
  if (!utf8_ && b >= 0x80 && b <= 0x9F) {
    scanner_.reset();
    return false;
  }
  if (inCsi()) {
    // ESC, CAN, SUB and characters would end the sequence for a terminal,
    // but the library takes them into it: they are left out and spoil it.
    if (b == ansi::Esc || b == 0x18 || b == 0x1A || b >= 0x80) {
      csiBroken_ = true;
      return true;
    }
    Action a = scanner_.step(b);
    if (a == Action::CsiDispatch || (a == Action::Ignore && scanner_.ground())) {
      b = csiFinal(b);
    } else if (b < 0x30 || b > 0x3F) {
      // Intermediates, controls, DEL: the library would take them into the
      // open sequence.
      csiBroken_ = true;
      return true;
    } else if (!csiParameter(b)) {
      return true;
    }
    clean += static_cast<char>(b);
    return true;
  }
  bool escape = scanner_.state() == ansi::State::Escape;
  Action a = scanner_.step(b);
  if (escape) {
    if (b == ansi::Esc && ++escapes_ > 2) {
      // The library keeps a run of ESC bytes unresolved and overruns its
      // buffer on a long one: what it holds is finished first, and a
      // third ESC in a row is an Escape key of its own.
      scanner_.reset();
      return false;
    }
    if (inCsi()) {
      csiBroken_ = false;
      csiFirst_ = 0;
      csiDigits_ = 0;
      csiSeparators_ = 0;
      csiFirstNumber_ = 0;
    } else if (b != ansi::Esc) {
      // Any other byte after ESC is a key with Alt (a string's introducer
      // too: keys hold no strings).
      scanner_.reset();
      if (b == 'P' || b == ']') {
        // The library reads ESC P and ESC ] as the start of a DCS or OSC
        // string and overruns memory on some that never end: the key goes
        // in its CSI u form, the character with Alt.
        clean += b == 'P' ? "[80;3u" : "[93;3u";
        return true;
      }
    }
  } else if (a == Action::Begin) {
    escapes_ = 1;
  } else {
    scanner_.reset();  // keys hold no strings or escapes with intermediates
  }
  clean += static_cast<char>(b);
  return true;
}

// A byte of a UTF-8 character, or one that breaks it off (which is then
// dropped, and the byte goes on as itself when it is ASCII).
bool KeySequenceFilter::utf8Byte(uint8_t b, std::string& clean) {
  if (utf8Needed_ > 0 && (b & 0xC0) == 0x80) {
    utf8Pending_ += static_cast<char>(b);
    if (--utf8Needed_ == 0) {
      if (mouseLeft_ > 0) {
        mouseByte(clean, '!');
      } else if (inCsi()) {
        csiBroken_ = true;  // no character belongs in a control sequence
      } else {
        scanner_.reset();
        clean += utf8Pending_;
      }
      utf8Pending_.clear();
    }
    return true;
  }
  utf8Pending_.clear();  // an unfinished character is dropped
  utf8Needed_ = 0;
  if (b >= 0xC2 && b <= 0xF4) {
    utf8Needed_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    utf8Pending_ += static_cast<char>(b);
    return true;
  }
  return b >= 0x80;  // no character starts so: dropped
}

uint8_t KeySequenceFilter::csiFinal(uint8_t b) {
  // Keys carry no private marker (ESC [ ? C is a report), and "~" and "u"
  // keys begin with a number.
  bool numbered = csiFirst_ >= '0' && csiFirst_ <= '9';
  bool keyFinal = b != 0 && std::strchr("ABCDEFGHMPQRSZ[~u", b) != nullptr;
  // ESC [ 27 ; m ; c ~ (xterm's other keys) has three numbers; with fewer
  // the library reads ones that are not there.
  bool shortOtherKey = b == '~' && csiFirstNumber_ == 27 && csiSeparators_ < 2;
  // The library takes any ESC [ ... M for a mouse report; only the bare one is.
  bool paramMouse = b == 'M' && csiFirst_;
  if (csiBroken_ || !keyFinal || shortOtherKey || paramMouse ||
      ((b == '~' || b == 'u') && !numbered))
    b = 'x';
  if (b == 'M' && !csiFirst_) {
    // A mouse report: three raw bytes follow, which the library reads as
    // coordinates.
    mouseLeft_ = 3;
  }
  return b;
}

bool KeySequenceFilter::csiParameter(uint8_t b) {
  if (!csiFirst_) {
    csiFirst_ = b;
    if (b >= 0x3C) csiBroken_ = true;  // a private marker
  }
  bool digit = b >= '0' && b <= '9';
  if (b != ';' && !digit) csiBroken_ = true;  // keys use digits and ";"
  if (digit && csiSeparators_ == 0 && csiFirstNumber_ < 100000) csiFirstNumber_ = csiFirstNumber_ * 10 + (b - '0');
  // No key has long parameters, and the library overruns its tables on
  // more numbers than the scanner's bounds and on huge ones: past the
  // bounds the bytes are left out.
  if (b == ';') {
    if (csiSeparators_ + 1u >= ansi::MaxParameters) {
      csiBroken_ = true;
      return false;
    }
    ++csiSeparators_;
  }
  csiDigits_ = digit ? static_cast<uint8_t>(csiDigits_ + 1) : 0;
  if (csiDigits_ > ansi::MaxParameterDigits) {
    csiBroken_ = true;
    csiDigits_ = ansi::MaxParameterDigits;
    return false;
  }
  return true;
}

// One byte of a mouse report: the library gets a plain one in its place
// when it is not, so that the report stays three bytes long and harmless.
void KeySequenceFilter::mouseByte(std::string& clean, uint8_t b) {
  clean += static_cast<char>(b >= 0x20 && b < 0x7F ? b : '!');
  --mouseLeft_;
}

}  // namespace pc
