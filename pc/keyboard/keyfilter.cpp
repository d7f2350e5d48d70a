#include "pc/keyboard/keyfilter.h"

#include <cstring>

namespace pc {

bool KeySequenceFilter::take(uint8_t b, std::string& clean) {
  if (utf8_ && (b >= 0x80 || utf8Needed_ > 0) && utf8Byte(b, clean)) return true;
  if (state_ == State::Mouse) {
    mouseByte(clean, b);
    return true;
  }
  if (!utf8_ && b >= 0x80 && b <= 0x9F) {
    state_ = State::Ground;
    return false;
  }
  switch (state_) {
    case State::Mouse:  // taken above
    case State::Ground:
      if (b == 0x1B) {
        state_ = State::Escape;
        escapes_ = 1;
      }
      break;
    case State::Escape:
      if (b == 0x1B && ++escapes_ > 2) {
        // The library keeps a run of ESC bytes unresolved and overruns its
        // buffer on a long one: what it holds is finished first, and a
        // third ESC in a row is an Escape key of its own.
        state_ = State::Ground;
        return false;
      }
      state_ = b == '[' ? State::Csi : b == 0x1B ? State::Escape : State::Ground;
      csiBroken_ = false;
      csiFirst_ = 0;
      csiLength_ = 0;
      csiDigits_ = 0;
      csiSeparators_ = 0;
      csiFirstNumber_ = 0;
      break;
    case State::Csi:
      if (b >= 0x40 && b <= 0x7E) {
        b = csiFinal(b);
      } else if (b < 0x30 || b > 0x3F) {
        // Intermediates, controls, even ESC: the library would take them
        // into the open sequence.
        csiBroken_ = true;
        return true;
      } else if (!csiParameter(b)) {
        return true;
      }
      break;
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
      if (state_ == State::Mouse) {
        mouseByte(clean, '!');
      } else if (state_ == State::Csi) {
        csiBroken_ = true;  // no character belongs in a control sequence
      } else {
        state_ = State::Ground;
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
  state_ = State::Ground;
  if (b == 'M' && !csiFirst_) {
    // A mouse report: three raw bytes follow, which the library reads as
    // coordinates.
    state_ = State::Mouse;
    mouseLeft_ = 3;
  }
  return b;
}

bool KeySequenceFilter::csiParameter(uint8_t b) {
  if (!csiFirst_) {
    csiFirst_ = b;
    if (b >= 0x3C) csiBroken_ = true;  // a private marker
  }
  if (b != ';' && (b < '0' || b > '9')) csiBroken_ = true;  // keys use digits and ";"
  if (b == ';') ++csiSeparators_;
  if (b >= '0' && b <= '9' && csiSeparators_ == 0 && csiFirstNumber_ < 100000)
    csiFirstNumber_ = csiFirstNumber_ * 10 + (b - '0');
  // No key has long parameters, and the library overruns its tables on
  // huge numbers: past the bounds the bytes are left out.
  csiDigits_ = (b >= '0' && b <= '9') ? static_cast<uint8_t>(csiDigits_ + 1) : 0;
  if (++csiLength_ > MaxKeyParameters || csiDigits_ > MaxKeyDigits) {
    csiBroken_ = true;
    csiLength_ = MaxKeyParameters;
    return false;
  }
  return true;
}

// One byte of a mouse report: the library gets a plain one in its place
// when it is not, so that the report stays three bytes long and harmless.
void KeySequenceFilter::mouseByte(std::string& clean, uint8_t b) {
  clean += static_cast<char>(b >= 0x20 && b < 0x7F ? b : '!');
  if (--mouseLeft_ == 0) state_ = State::Ground;
}

}  // namespace pc
