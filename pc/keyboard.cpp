#include "pc/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pc/console.h"
#include "pc/console_cp437.h"
#include "pc/signals.h"

namespace pc {

// ---- BIOS type-ahead buffer ------------------------------------------------

namespace {

struct KeyBuffer {
  uint16_t words[(KeyBufferEnd - KeyBufferStart) / 2] = {};
  uint16_t head = KeyBufferStart;
  uint16_t tail = KeyBufferStart;
};

KeyBuffer buffer;

uint16_t nextSlot(uint16_t offset) {
  offset = static_cast<uint16_t>(offset + 2);
  return offset == KeyBufferEnd ? KeyBufferStart : offset;
}

}  // namespace

bool keyboardPush(BiosKey key) {
  uint16_t next = nextSlot(buffer.tail);
  if (next == buffer.head) return false;
  buffer.words[(buffer.tail - KeyBufferStart) / 2] =
      static_cast<uint16_t>(key.scanCode << 8 | key.character);
  buffer.tail = next;
  noteActivity();
  return true;
}

int keyboardCount() {
  int n = (buffer.tail - buffer.head) / 2;
  return n < 0 ? n + KeyBufferKeys + 1 : n;
}

void keyboardClear() { buffer = KeyBuffer{}; }

namespace {

BiosKey popKey() {
  uint16_t w = buffer.words[(buffer.head - KeyBufferStart) / 2];
  buffer.head = nextSlot(buffer.head);
  return BiosKey{static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
}

// Scan codes of the US keyboard's keys, by the character they type
// unshifted and shifted; 0 where no key types it.
uint8_t asciiScan(uint8_t c) {
  static constexpr const char* Rows[] = {
      "\x02" "1!", "\x03" "2@", "\x04" "3#", "\x05" "4$", "\x06" "5%", "\x07" "6^",
      "\x08" "7&", "\x09" "8*", "\x0A" "9(", "\x0B" "0)", "\x0C" "-_", "\x0D" "=+",
      "\x10" "qQ", "\x11" "wW", "\x12" "eE", "\x13" "rR", "\x14" "tT", "\x15" "yY",
      "\x16" "uU", "\x17" "iI", "\x18" "oO", "\x19" "pP", "\x1A" "[{", "\x1B" "]}",
      "\x1E" "aA", "\x1F" "sS", "\x20" "dD", "\x21" "fF", "\x22" "gG", "\x23" "hH",
      "\x24" "jJ", "\x25" "kK", "\x26" "lL", "\x27" ";:", "\x28" "'\"", "\x29" "`~",
      "\x2B" "\\|", "\x2C" "zZ", "\x2D" "xX", "\x2E" "cC", "\x2F" "vV", "\x30" "bB",
      "\x31" "nN", "\x32" "mM", "\x33" ",<", "\x34" ".>", "\x35" "/?", "\x39" "  ",
  };
  for (const char* r : Rows) {
    if (static_cast<uint8_t>(r[1]) == c || static_cast<uint8_t>(r[2]) == c)
      return static_cast<uint8_t>(r[0]);
  }
  return 0;
}

}  // namespace

BiosKey characterKey(uint8_t c) {
  switch (c) {
    case 8: return {8, scan::Backspace};
    case 9: return {9, scan::Tab};
    case 13: return {13, scan::Enter};
    case 10: return {10, scan::Enter};  // Ctrl-Enter
    case 27: return {27, scan::Escape};
    default: break;
  }
  if (c >= 1 && c <= 26) return {c, asciiScan(static_cast<uint8_t>(c + 'a' - 1))};
  if (c < 0x80) return {c, asciiScan(c)};
  return {c, 0};
}

// ---- Decoder -----------------------------------------------------------------

namespace {

constexpr int ModShift = TERMKEY_KEYMOD_SHIFT;
constexpr int ModAlt = TERMKEY_KEYMOD_ALT;
constexpr int ModCtrl = TERMKEY_KEYMOD_CTRL;

// Scan codes of a key: plain (and with Shift), with Ctrl, with Alt; 0 where
// the PC has none.
struct ScanSet {
  uint8_t plain, shift, ctrl, alt;
};

uint8_t pick(const ScanSet& s, int mods) {
  if (mods & ModAlt) return s.alt;
  if (mods & ModCtrl) return s.ctrl;
  if (mods & ModShift) return s.shift;
  return s.plain;
}

bool functionKeyScan(int n, int mods, uint8_t& out) {
  ScanSet s;
  if (n >= 1 && n <= 10) {
    uint8_t i = static_cast<uint8_t>(n - 1);
    s = {static_cast<uint8_t>(0x3B + i), static_cast<uint8_t>(0x54 + i),
         static_cast<uint8_t>(0x5E + i), static_cast<uint8_t>(0x68 + i)};
  } else if (n == 11) {
    s = {0x85, 0x87, 0x89, 0x8B};
  } else if (n == 12) {
    s = {0x86, 0x88, 0x8A, 0x8C};
  } else {
    return false;
  }
  out = pick(s, mods);
  return out != 0;
}

bool editingKeyScan(TermKeySym sym, int mods, uint8_t& out) {
  ScanSet s;
  switch (sym) {
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND: s = {0x47, 0x47, 0x77, 0x97}; break;  // VT220 Find sits where Home is
    case TERMKEY_SYM_UP: s = {0x48, 0x48, 0x8D, 0x98}; break;
    case TERMKEY_SYM_PAGEUP: s = {0x49, 0x49, 0x84, 0x99}; break;
    case TERMKEY_SYM_LEFT: s = {0x4B, 0x4B, 0x73, 0x9B}; break;
    case TERMKEY_SYM_BEGIN: s = {0x4C, 0x4C, 0x8F, 0}; break;
    case TERMKEY_SYM_RIGHT: s = {0x4D, 0x4D, 0x74, 0x9D}; break;
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT: s = {0x4F, 0x4F, 0x75, 0x9F}; break;  // and Select where End is
    case TERMKEY_SYM_DOWN: s = {0x50, 0x50, 0x91, 0xA0}; break;
    case TERMKEY_SYM_PAGEDOWN: s = {0x51, 0x51, 0x76, 0xA1}; break;
    case TERMKEY_SYM_INSERT: s = {0x52, 0x52, 0x92, 0xA2}; break;
    case TERMKEY_SYM_DELETE: s = {0x53, 0x53, 0x93, 0xA3}; break;
    default: return false;
  }
  out = pick(s, mods);
  return out != 0;
}

// Alt with a letter, digit, '-' or '=' gives a scan code of its own.
uint8_t altCharacterScan(long cp) {
  if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
  if ((cp >= 'a' && cp <= 'z')) return asciiScan(static_cast<uint8_t>(cp));
  if (cp >= '1' && cp <= '9') return static_cast<uint8_t>(0x78 + (cp - '1'));
  if (cp == '0') return 0x81;
  if (cp == '-') return 0x82;
  if (cp == '=') return 0x83;
  return 0;
}

}  // namespace

namespace {
// Bounds of the parameters of a key's control sequence ("ESC [ 24 ; 8 ~").
constexpr uint8_t MaxKeyParameters = 16;
constexpr uint8_t MaxKeyDigits = 5;
}  // namespace

KeyDecoder::KeyDecoder(bool utf8) : utf8_(utf8) {
  // No terminfo entry by this name exists, so only the built-in decoding of
  // CSI and SS3 sequences applies: the same keys whatever TERM says.
  tk_ = termkey_new_abstract("quelmar-pc", TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP |
                                               (utf8 ? TERMKEY_FLAG_UTF8 : TERMKEY_FLAG_RAW));
  if (!tk_) std::abort();  // out of memory
}

KeyDecoder::~KeyDecoder() { termkey_destroy(tk_); }

void KeyDecoder::push(const std::string& bytes, std::vector<BiosKey>& out) {
  const char* data = bytes.data();
  size_t length = bytes.size();
  while (length > 0) {
    // The library takes what fits; a full buffer gives 0 or, in 0.22,
    // (size_t)-1 with ENOMEM.
    constexpr size_t Refused = static_cast<size_t>(-1);
    size_t n = termkey_push_bytes(tk_, data, length);
    if (n == 0 || n == Refused) {
      // The library's buffer is full of an unfinished sequence: finish it.
      drain(out, true);
      n = termkey_push_bytes(tk_, data, length);
      if (n == 0 || n == Refused) return;
    }
    data += n;
    length -= n;
    drain(out, false);
  }
}

void KeyDecoder::feed(const uint8_t* data, size_t length, int64_t now,
                      std::vector<BiosKey>& out) {
  std::string clean;
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = data[i];
    if (utf8_ && (b >= 0x80 || utf8Needed_ > 0)) {
      if (utf8Needed_ > 0 && (b & 0xC0) == 0x80) {
        utf8Pending_ += static_cast<char>(b);
        if (--utf8Needed_ == 0) {
          if (filter_ == Filter::Mouse) {
            mouseByte(clean, '!');
          } else if (filter_ == Filter::Csi) {
            csiBroken_ = true;  // no character belongs in a control sequence
          } else {
            filter_ = Filter::Ground;
            clean += utf8Pending_;
          }
          utf8Pending_.clear();
        }
        continue;
      }
      utf8Pending_.clear();  // an unfinished character is dropped
      utf8Needed_ = 0;
      if (b >= 0xC2 && b <= 0xF4) {
        utf8Needed_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        utf8Pending_ += static_cast<char>(b);
        continue;
      }
      if (b >= 0x80) continue;  // no character starts so
    }
    if (filter_ == Filter::Mouse) {
      mouseByte(clean, b);
      continue;
    }
    if (!utf8_ && b >= 0x80 && b <= 0x9F) {
      // Code page 437 letters, not C1 controls, on a terminal that is not UTF-8.
      push(clean, out);
      clean.clear();
      drain(out, true);
      out.push_back(characterKey(b));
      filter_ = Filter::Ground;
      continue;
    }
    switch (filter_) {
      case Filter::Mouse:  // taken above
      case Filter::Ground:
        if (b == 0x1B) filter_ = Filter::Escape;
        break;
      case Filter::Escape:
        filter_ = b == '[' ? Filter::Csi : b == 0x1B ? Filter::Escape : Filter::Ground;
        csiBroken_ = false;
        csiFirst_ = 0;
        csiLength_ = 0;
        csiDigits_ = 0;
        csiSeparators_ = 0;
        csiFirstNumber_ = 0;
        break;
      case Filter::Csi:
        if (b >= 0x40 && b <= 0x7E) {
          // Keys carry no private marker (ESC [ ? C is a report), and "~"
          // and "u" keys begin with a number: the library would make up keys
          // for the others, from fields it never set.
          bool numbered = csiFirst_ >= '0' && csiFirst_ <= '9';
          // Only the forms that keys take reach the library, whose parser
          // of other sequences crashes on some of them.
          bool keyFinal = b != 0 && std::strchr("ABCDEFGHMPQRSZ[~u", b) != nullptr;
          // ESC [ 27 ; m ; c ~ (xterm's other keys) has three numbers; with
          // fewer the library reads ones that are not there.
          bool shortOtherKey = b == '~' && csiFirstNumber_ == 27 && csiSeparators_ < 2;
          // The library takes any ESC [ ... M for a mouse report; only the
          // bare one is (below).
          bool paramMouse = b == 'M' && csiFirst_;
          if (csiBroken_ || !keyFinal || shortOtherKey || paramMouse || ((b == '~' || b == 'u') && !numbered))
            b = 'x';
          filter_ = Filter::Ground;
          if (b == 'M' && !csiFirst_) {
            // A mouse report: three raw bytes follow, which the library
            // reads as coordinates (a UTF-8 one crashed it).
            filter_ = Filter::Mouse;
            mouseLeft_ = 3;
          }
        } else if (b < 0x30 || b > 0x3F) {
          csiBroken_ = true;  // intermediates, controls, even ESC: the library
                              // would take them into the open sequence
          continue;
        } else {
          if (!csiFirst_) {
            csiFirst_ = b;
            if (b >= 0x3C) csiBroken_ = true;  // a private marker
          }
          if (b != ';' && (b < '0' || b > '9')) csiBroken_ = true;  // keys use digits and ";"
          if (b == ';') ++csiSeparators_;
          if (b >= '0' && b <= '9' && csiSeparators_ == 0 && csiFirstNumber_ < 100000)
            csiFirstNumber_ = csiFirstNumber_ * 10 + (b - '0');
          // No key has long parameters; the library overruns its tables on
          // huge numbers (ESC [ 66666666666 u crashed it).
          csiDigits_ = (b >= '0' && b <= '9') ? static_cast<uint8_t>(csiDigits_ + 1) : 0;
          if (++csiLength_ > MaxKeyParameters || csiDigits_ > MaxKeyDigits) {
            csiBroken_ = true;
            csiLength_ = MaxKeyParameters;
            continue;
          }
        }
        break;
    }
    clean += static_cast<char>(b);
  }
  push(clean, out);
  if (partial_) partialSince_ = now;
}

// One byte of a mouse report: the library gets a plain one in its place
// when it is not, so that the report stays three bytes long and harmless.
void KeyDecoder::mouseByte(std::string& clean, uint8_t b) {
  clean += static_cast<char>(b >= 0x20 && b < 0x7F ? b : '!');
  if (--mouseLeft_ == 0) filter_ = Filter::Ground;
}

void KeyDecoder::expire(int64_t now, std::vector<BiosKey>& out) {
  if (partial_ && now - partialSince_ >= EscapeTimeoutMicros) drain(out, true);
}

int64_t KeyDecoder::wakeAfterMicros(int64_t now) const {
  if (!partial_) return -1;
  int64_t left = partialSince_ + EscapeTimeoutMicros - now;
  return left > 0 ? left : 0;
}

void KeyDecoder::drain(std::vector<BiosKey>& out, bool force) {
  TermKeyKey key;
  for (;;) {
    TermKeyResult r = force ? termkey_getkey_force(tk_, &key) : termkey_getkey(tk_, &key);
    if (r == TERMKEY_RES_KEY) {
      // libtermkey 0.22 reports a key for some sequences (ESC [ ? C,
      // ESC [ ; u) with a type or symbol it never set: such a key is no key.
      int type, sym;
      std::memcpy(&type, &key.type, sizeof type);
      std::memcpy(&sym, &key.code.sym, sizeof sym);
      bool valid = type >= TERMKEY_TYPE_UNKNOWN_CSI && type <= TERMKEY_TYPE_OSC &&
                   (type != TERMKEY_TYPE_KEYSYM || (sym >= TERMKEY_SYM_UNKNOWN && sym < TERMKEY_N_SYMS));
      if (valid) map(key, out);
      continue;
    }
    partial_ = (r == TERMKEY_RES_AGAIN);
    return;
  }
}

void KeyDecoder::map(const TermKeyKey& key, std::vector<BiosKey>& out) {
  bool linuxPending = linuxFunctionKey_;
  linuxFunctionKey_ = false;
  const int mods = key.modifiers;
  uint8_t sc = 0;

  switch (key.type) {
    case TERMKEY_TYPE_UNICODE: {
      long cp = key.code.codepoint;
      if (linuxPending && mods == 0 && cp >= 'A' && cp <= 'E') {
        // The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
        out.push_back({0, static_cast<uint8_t>(scan::F1 + (cp - 'A'))});
        return;
      }
      if ((mods & ModCtrl) && (mods & ModAlt)) return;
      if (mods & ModCtrl) {
        if (cp == ' ' || cp == '@' || cp == '2') {
          out.push_back({0, 0x03});  // Ctrl-2 gives NUL with a scan code
          return;
        }
        if (cp >= 0x40 && cp <= 0x7F) out.push_back(characterKey(static_cast<uint8_t>(cp & 0x1F)));
        return;
      }
      if (mods & ModAlt) {
        if (uint8_t s = altCharacterScan(cp)) {
          out.push_back({0, s});
          return;
        }
        // Escape typed just before the character.
        out.push_back(characterKey(27));
      }
      int b;
      if (cp < 0x80) {
        b = static_cast<int>(cp);
      } else if (!utf8_) {
        b = cp <= 0xFF ? static_cast<int>(cp) : -1;
      } else {
        b = unicodeToCp437(static_cast<uint32_t>(cp));
        if (b < 0x80) b = -1;  // only the upper half stands for typed characters
      }
      if (b >= 0) out.push_back(characterKey(static_cast<uint8_t>(b)));
      return;
    }
    case TERMKEY_TYPE_FUNCTION:
      if (functionKeyScan(key.code.number, mods, sc)) out.push_back({0, sc});
      return;
    case TERMKEY_TYPE_KEYSYM: {
      TermKeySym sym = key.code.sym;
      if (editingKeyScan(sym, mods, sc)) {
        out.push_back({0, sc});
        return;
      }
      switch (sym) {
        case TERMKEY_SYM_BACKSPACE:
        case TERMKEY_SYM_DEL:
          if (mods & ModAlt) out.push_back({0, scan::Backspace});
          else if (mods & ModCtrl) out.push_back({0x7F, scan::Backspace});
          else out.push_back(characterKey(8));
          return;
        case TERMKEY_SYM_TAB:
          if (mods & ModAlt) out.push_back({0, 0xA5});
          else if (mods & ModCtrl) out.push_back({0, 0x94});
          else if (mods & ModShift) out.push_back({0, scan::Tab});
          else out.push_back(characterKey(9));
          return;
        case TERMKEY_SYM_ENTER:
          if (mods & ModAlt) out.push_back({0, scan::Enter});
          else if (mods & ModCtrl) out.push_back(characterKey(10));
          else out.push_back(characterKey(13));
          return;
        case TERMKEY_SYM_ESCAPE:
          if (mods & ModAlt) out.push_back(characterKey(27));  // Escape pressed twice
          out.push_back(characterKey(27));
          return;
        case TERMKEY_SYM_SPACE:
          out.push_back(characterKey(' '));
          return;
        default:
          return;
      }
    }
    case TERMKEY_TYPE_UNKNOWN_CSI: {
      long args[16];
      size_t nargs = 16;
      unsigned long cmd = 0;
      if (termkey_interpret_csi(tk_, &key, args, &nargs, &cmd) == TERMKEY_RES_KEY &&
          cmd == '[' && nargs == 0)
        linuxFunctionKey_ = true;
      return;
    }
    default:
      return;  // mouse reports, cursor positions and the like are no keys
  }
}

// ---- The keyboard on a descriptor ------------------------------------------------

bool Keyboard::pump() {
  if (ended_) return false;
  bool changed = false;
  uint8_t bytes[256];
  for (int reads = 0; reads < 8; ++reads) {
    pollfd pfd{fd_, POLLIN, 0};
    int rc = ::poll(&pfd, 1, 0);
    if (rc <= 0) break;
    if (pfd.revents & POLLNVAL) {
      ended_ = true;
      break;
    }
    ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n > 0) {
      decoder_.feed(bytes, static_cast<size_t>(n), localMicros(), keys_);
      changed = true;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended_ = true;  // end of file, or the terminal has gone
    break;
  }
  decoder_.expire(localMicros(), keys_);
  for (const BiosKey& k : keys_) {
    keyboardPush(k);  // a full buffer drops the key, as a PC's does
    changed = true;
  }
  keys_.clear();
  return changed;
}

void Keyboard::addPollFds(std::vector<pollfd>& fds) {
  if (!ended_) fds.push_back(pollfd{fd_, POLLIN, 0});
}

int64_t Keyboard::wakeAfterMicros() { return decoder_.wakeAfterMicros(localMicros()); }

// ---- Raw mode ----------------------------------------------------------------------

namespace {

int rawFd = -1;
struct termios savedSettings;
volatile sig_atomic_t rawActive = 0;

void restoreAtExit() { restoreTerminal(); }

std::unique_ptr<Keyboard>& startedKeyboard() {
  static auto* k = new std::unique_ptr<Keyboard>();  // lives for the whole run
  return *k;
}

}  // namespace

bool enterRawMode(int fd) {
  struct termios t;
  if (::tcgetattr(fd, &t) != 0) return false;
  savedSettings = t;
  rawFd = fd;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                       ICRNL | IXON | IXOFF);
  // No output processing: the door writes its own CR LF, and a lone LF in a
  // text file moves the sysop's cursor down only, as on the caller's screen.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  t.c_lflag |= ISIG;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  rawActive = 1;
  keepTerminalForCrash(fd, savedSettings);
  return true;
}

void restoreTerminal() {
  if (!rawActive) return;
  rawActive = 0;
  forgetTerminalForCrash(rawFd);
  ::tcsetattr(rawFd, TCSANOW, &savedSettings);
}

void startKeyboard(int fd) {
  if (::fcntl(fd, F_GETFD) < 0) return;  // no such descriptor: no keyboard
  bool terminal = ::isatty(fd) == 1;
  if (terminal && enterRawMode(fd)) {
    addExitHandler([] { restoreTerminal(); });
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
      std::atexit(restoreAtExit);
      atExitRegistered = true;
    }
  }
  auto& k = startedKeyboard();
  if (k) removeIdleSource(k.get());
  k = std::make_unique<Keyboard>(fd, terminal && localeIsUtf8());
  addIdleSource(k.get());
}

void stopKeyboard() {
  auto& k = startedKeyboard();
  if (k) removeIdleSource(k.get());
  k.reset();
  restoreTerminal();
}

}  // namespace pc

// ---- Platform services: the BIOS keyboard ---------------------------------------------

bool biosKeyAvailable() {
  pc::pollPoint();
  return pc::buffer.head != pc::buffer.tail;
}

BiosKey biosReadKey() {
  while (pc::buffer.head == pc::buffer.tail) pc::pollPoint();
  return pc::popKey();
}

uint16_t biosKeyboardHead() {
  pc::pollPoint();
  return pc::buffer.head;
}

uint16_t biosKeyboardTail() {
  pc::pollPoint();
  return pc::buffer.tail;
}
