#include "pc/console/console_translate.h"

#include "pc/console/console_cp437.h"

namespace pc {
namespace {

constexpr unsigned char Esc = 0x1B;

// Control codes the PC's console acts on; every other low code shows its glyph.
bool consoleControl(unsigned char b) {
  return b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == Esc;
}

constexpr size_t MaxModelArguments = 16;
constexpr size_t MaxModelDigits = 5;

// True when a control sequence's arguments are plain decimal numbers
// separated by semicolons, at most MaxModelArguments of them with at most
// MaxModelDigits digits each.
bool modelArguments(const std::string& params) {
  size_t arguments = 1, digits = 0;
  for (char c : params) {
    if (c == ';') {
      if (++arguments > MaxModelArguments) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > MaxModelDigits) return false;
    } else {
      return false;
    }
  }
  return true;
}

constexpr bool isPrintable(unsigned char b) { return b >= 0x20 && b < 0x7F; }

// Copies the run of bytes from i that pass unchanged outside a sequence
// (most of what a door writes) and returns where it ends.
size_t copyPlainRun(const unsigned char* data, size_t i, size_t length, bool utf8,
                    std::string& out) {
  size_t end = i;
  while (end < length && data[end] != Esc &&
         (!utf8 || isPrintable(data[end]) || consoleControl(data[end])))
    ++end;
  out.append(reinterpret_cast<const char*>(data + i), end - i);
  return end;
}

// A byte outside a sequence as the screen shows it: its CP437 glyph in
// UTF-8, or the byte itself.
void appendShown(std::string& out, unsigned char b, bool utf8) {
  if (!utf8 || isPrintable(b) || consoleControl(b)) out += static_cast<char>(b);
  else appendUtf8(out, cp437ToUnicode(b));
}

// Controls that a terminal carries out inside an escape or control
// sequence, which then goes on: all but ESC, CAN and SUB.
constexpr bool isControlInsideSequence(unsigned char b) {
  return b < 0x20 && b != Esc && b != 0x18 && b != 0x1A;
}

// The byte after ESC that begins a DCS, OSC, PM, APC or SOS string.
constexpr bool beginsString(unsigned char b) {
  return b == 'P' || b == ']' || b == '^' || b == '_' || b == 'X';
}

// Control sequences that have the terminal answer (the answer would come
// in as keys at the sysop's keyboard) or change how it reads keys or where
// its window is; ANSI.SYS knows none of them. params holds the parameter
// and intermediate bytes.
bool terminalQuery(const std::string& params, unsigned char final) {
  char lead = params.empty() ? '\0' : params[0];
  bool privateLead = lead == '<' || lead == '=' || lead == '>' || lead == '?';
  bool dollar = params.find('$') != std::string::npos;
  switch (final) {
    case 'n':  // device status and cursor position reports
    case 'c':  // device attributes
    case 'x':  // terminal parameters
    case 't':  // window moves, resizes and reports
      return true;
    case 'p':  // mode reports
    case 'w':  // presentation state reports
      return dollar;
    case 'y':  // screen checksum reports
      return params.find('*') != std::string::npos;
    case 'q': return lead == '>';  // terminal version
    case 'S': return lead == '?';  // graphics attributes
    case 'm':                      // key modifier reporting
    case 'u':                      // keyboard protocol
      return privateLead;
    default: return false;
  }
}

// Longer parameters than any sequence a text file shows properly.
constexpr size_t MaxHeldParameters = 128;

}  // namespace

void ConsoleTranslator::translate(const unsigned char* data, size_t length, std::string& out) {
  if (!terminal_) {
    out.append(reinterpret_cast<const char*>(data), length);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    if (state_ == State::Ground) {
      i = copyPlainRun(data, i, length, utf8_, out);
      if (i == length) break;
    }
    unsigned char b = data[i];
    bool taken = false;
    switch (state_) {
      case State::Ground: break;
      case State::Escape: taken = escapeByte(b, out); break;
      case State::Csi:
      case State::CsiDropping: taken = csiByte(b, out); break;
      case State::String:
        // BEL, CAN and SUB end a string; an ESC ends it and may begin ST.
        if (b == Esc) state_ = State::StringEscape;
        else if (b == 0x07 || b == 0x18 || b == 0x1A) state_ = State::Ground;
        taken = true;
        break;
      case State::StringEscape:
        // ESC \ is the string's end; ESC and another byte begin an escape.
        if (b == '\\') {
          state_ = State::Ground;
          taken = true;
        } else {
          taken = escapeByte(b, out);
        }
        break;
    }
    if (taken) continue;
    // The ESC is held back until the byte after it shows what it begins.
    if (b == Esc) state_ = State::Escape;
    else appendShown(out, b, utf8_);
  }
}

bool ConsoleTranslator::escapeByte(unsigned char b, std::string& out) {
  state_ = State::Ground;
  if (b == '[' || beginsString(b)) {
    state_ = b == '[' ? State::Csi : State::String;
    params_.clear();
    return true;
  }
  if (b == 'Z') return true;  // identify the terminal: a query
  out += static_cast<char>(Esc);
  if (b >= 0x20 && b <= 0x7E) {
    out += static_cast<char>(b);
    return true;
  }
  // Any other byte ends the escape and is shown as itself.
  return false;
}

bool ConsoleTranslator::csiByte(unsigned char b, std::string& out) {
  if (b >= 0x20 && b <= 0x3F) {
    if (state_ == State::Csi && params_.size() < MaxHeldParameters) params_ += static_cast<char>(b);
    else state_ = State::CsiDropping;
    return true;
  }
  bool dropping = state_ == State::CsiDropping;
  state_ = State::Ground;
  if (dropping) return b >= 0x40 && b <= 0x7E;
  if (b >= 0x40 && b <= 0x7E) {
    if (terminalQuery(params_, b)) return true;
    out += "\x1b[";
    out += params_;
    out += static_cast<char>(b);
    // ANSI.SYS homes the cursor when it clears the screen; terminals don't.
    if (b == 'J' && params_ == "2") out += "\x1b[H";
    return true;
  }
  // Anything else breaks off the sequence, which goes on as it came, and
  // is shown as itself.
  out += "\x1b[";
  out += params_;
  return false;
}

void ScreenModelFilter::filter(const unsigned char* data, size_t length, std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    if (state_ == State::Ground) {
      i = copyPlainRun(data, i, length, true, out);
      if (i == length) break;
    }
    unsigned char b = data[i];
    bool taken = false;
    switch (state_) {
      case State::Ground: break;
      case State::String: taken = stringByte(b); break;
      case State::StringEscape:
        // ESC \ ends the string; ESC and any other byte leave an escape open.
        state_ = b == '\\' ? State::Ground : State::Escape;
        taken = true;
        break;
      case State::EscapeIntermediate: taken = intermediateByte(b, out); break;
      case State::Escape: taken = escapeByte(b, out); break;
      case State::Csi: taken = csiByte(b, out); break;
    }
    if (taken) continue;
    // The ESC, "[" and the parameters are held back until the sequence is
    // known, so that it can be rewritten or left out.
    if (b == Esc) state_ = State::Escape;
    else appendShown(out, b, true);
  }
}

// libvterm (0.1) mishandles a control after an ESC inside a string, and no
// string draws: the model skips DCS, OSC, PM, APC and SOS strings, which
// BEL, CAN, SUB and an ESC end.
bool ScreenModelFilter::stringByte(unsigned char b) {
  if (b == Esc) state_ = State::StringEscape;
  else if (b == 0x07 || b == 0x18 || b == 0x1A) state_ = State::Ground;
  return true;
}

// An escape with intermediate bytes (ESC ( B) goes to the model whole,
// except one that ends in "[": libvterm would take that for the start of a
// control sequence and overrun its arguments.
bool ScreenModelFilter::intermediateByte(unsigned char b, std::string& out) {
  if (b >= 0x20 && b <= 0x2F) {
    if (params_.size() < 4) params_ += static_cast<char>(b);
    return true;
  }
  if (isControlInsideSequence(b)) {
    out += static_cast<char>(b);
    return true;
  }
  state_ = State::Ground;
  if (b >= 0x30 && b <= 0x7E) {
    if (b != '[') {
      out += static_cast<char>(Esc);
      out += params_;
      out += static_cast<char>(b);
    }
    return true;
  }
  return false;
}

bool ScreenModelFilter::escapeByte(unsigned char b, std::string& out) {
  if (b == '[') {
    state_ = State::Csi;
    params_.clear();
    return true;
  }
  if (beginsString(b)) {
    state_ = State::String;
    return true;
  }
  if (isControlInsideSequence(b)) {
    // As inside a sequence: the control first, the escape goes on.
    out += static_cast<char>(b);
    return true;
  }
  if (b >= 0x20 && b <= 0x2F) {
    state_ = State::EscapeIntermediate;
    params_.assign(1, static_cast<char>(b));
    return true;
  }
  state_ = State::Ground;
  if (b >= 0x20 && b <= 0x7E) {
    out += static_cast<char>(Esc);  // held back until now
    out += static_cast<char>(b);
    return true;
  }
  // libvterm (0.1) reads ESC and a byte of 0x80 or more as the start of a
  // sequence and then overruns its arguments: the ESC is dropped.
  return false;
}

// The model gets only whole control sequences of plain numeric arguments:
// libvterm (0.1) overruns its argument table on more than 16 arguments, on
// sub-parameters, and on sequences broken off and then continued. A
// terminal ignores what it cannot use, and so does the model.
bool ScreenModelFilter::csiByte(unsigned char b, std::string& out) {
  if (b >= 0x20 && b <= 0x3F) {
    params_ += static_cast<char>(b);
    return true;
  }
  if (isControlInsideSequence(b)) {
    // A terminal carries out a control inside a sequence and goes on with
    // the sequence; the model sees it first, the sequence after.
    out += static_cast<char>(b);
    return true;
  }
  state_ = State::Ground;
  if (b < 0x40 || b > 0x7E) return false;  // broken off: the byte is shown
  if (params_.empty() && (b == 's' || b == 'u')) {
    // The ANSI.SYS save and restore become the DEC ones, which libvterm knows.
    out += static_cast<char>(Esc);
    out += b == 's' ? '7' : '8';
  } else if (modelArguments(params_)) {
    out += static_cast<char>(Esc);
    out += '[';
    out += params_;
    out += static_cast<char>(b);
    if (b == 'J' && params_ == "2") out += "\x1b[H";  // as ANSI.SYS does
  }
  return true;
}

void Utf8CallerTranslator::translate(unsigned char b, std::string& out) {
  if (state_ == State::Escape) {
    if (b == Esc) {
      out += static_cast<char>(b);  // the escape begins again
      return;
    }
    state_ = b == '[' ? State::Csi : State::Ground;
    noParams_ = true;
    clearParams_ = false;
    if (b < 0x80) {
      out += static_cast<char>(b);
      return;
    }
  } else if (state_ == State::Csi) {
    if (b >= 0x20 && b <= 0x3F) {
      clearParams_ = noParams_ && b == '2';
      noParams_ = false;
      out += static_cast<char>(b);
      return;
    }
    if (b < 0x20 && b != Esc) {
      out += static_cast<char>(b);  // a terminal acts on it and goes on
      return;
    }
    state_ = State::Ground;
    if (b >= 0x40 && b <= 0x7E) {
      out += static_cast<char>(b);
      if (b == 'J' && clearParams_) out += "\x1b[H";
      return;
    }
    // Anything else breaks the sequence off and is shown as itself.
  }
  if (b == Esc) {
    state_ = State::Escape;
    out += static_cast<char>(b);
  } else if (b == 0 || b == 0x7F) {
    out += static_cast<char>(b);
  } else {
    appendShown(out, b, true);
  }
}

void Utf8CallerTranslator::translate(const unsigned char* data, size_t n, std::string& out) {
  for (size_t i = 0; i < n;) {
    if (state_ == State::Ground) {
      size_t end = copyPlainRun(data, i, n, true, out);
      if (end > i) {
        i = end;
        continue;
      }
    }
    translate(data[i++], out);
  }
}

}  // namespace pc
