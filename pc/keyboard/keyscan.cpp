/*
 * Turns a decoded terminal key into the character and scan code pairs a PC BIOS reports.
 * appendBiosKeys splits keys by type into characters, numbered function keys and named keys, and
 * the helpers append none, one or two pairs to out. Keys that type a character get their scan code
 * through characterKey; the others carry character 0 and a code chosen by modifier. Nothing is
 * remembered between calls, so the Linux console prefix has to come in as an argument.
 */
#include "pc/keyboard/keyscan.h"

#include "pc/console/console_cp437.h"

namespace pc {
namespace {

// Scan codes of the US keyboard's keys, by the character they type
// unshifted and shifted; 0 where no key types it.
uint8_t asciiScan(uint8_t c) {
  // clang-format off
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
  // clang-format on
  for (const char* r : Rows) {
    // In a row, byte 0 is the scan code and bytes 1 and 2 are the unshifted and shifted
    // characters, so both 'a' and 'A' give 0x1E.
    if (static_cast<uint8_t>(r[1]) == c || static_cast<uint8_t>(r[2]) == c)
      return static_cast<uint8_t>(r[0]);
  }
  return 0;
}

constexpr int ModShift = TERMKEY_KEYMOD_SHIFT;
constexpr int ModAlt = TERMKEY_KEYMOD_ALT;
constexpr int ModCtrl = TERMKEY_KEYMOD_CTRL;

// Scan codes of a key: plain (and with Shift), with Ctrl, with Alt; 0 where
// the PC has none.
struct ScanSet {
  uint8_t plain, shift, ctrl, alt;
};

// One modifier decides: Alt wins over Ctrl, and Ctrl over Shift. Ctrl+Shift+F1 therefore gives the
// Ctrl code, 0x5E.
uint8_t pick(const ScanSet& s, int mods) {
  if (mods & ModAlt) return s.alt;
  if (mods & ModCtrl) return s.ctrl;
  if (mods & ModShift) return s.shift;
  return s.plain;
}

bool functionKeyScan(int n, int mods, uint8_t& out) {
  ScanSet s;
  if (n >= 1 && n <= 10) {
    // F1 to F10 have consecutive codes in each modifier's block, so an offset is enough: Ctrl-F5
    // has i = 4 and gives 0x5E + 4 = 0x62. F11 and F12 lie outside these blocks and are listed by
    // hand.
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
  // Zero marks a combination the PC has no code for, and the caller then appends nothing.
  return out != 0;
}

// Looks up the cursor and editing keys. Shift repeats the plain code in these sets, so Shift-Home
// reads as Home. False means that the symbol is not in the table or that the combination has no
// code, as with Alt on the centre key.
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
  // Capitals fold to small letters, so Alt-A and Alt-Shift-A both give 0x1E.
  if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
  if ((cp >= 'a' && cp <= 'z')) return asciiScan(static_cast<uint8_t>(cp));
  // The digits follow the keyboard row, where 0 comes after 9: Alt-1 is 0x78, Alt-9 is 0x80 and
  // Alt-0 is 0x81.
  if (cp >= '1' && cp <= '9') return static_cast<uint8_t>(0x78 + (cp - '1'));
  if (cp == '0') return 0x81;
  if (cp == '-') return 0x82;
  if (cp == '=') return 0x83;
  return 0;
}

void appendCharacter(long cp, int mods, bool utf8, bool linuxFunctionKey,
                     std::vector<BiosKey>& out) {
  // This test has to come before the ordinary path, which would type the letter. With the prefix
  // seen, 'C' gives 0x3B + 2 = 0x3D, the F3 key.
  if (linuxFunctionKey && mods == 0 && cp >= 'A' && cp <= 'E') {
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
    // Keeping the low five bits makes the control character: 'c' (0x63) becomes 3, and '[' (0x5B)
    // becomes 27, which characterKey reports as Escape. Other characters with Ctrl give no key.
    if (cp >= 0x40 && cp <= 0x7F) out.push_back(characterKey(static_cast<uint8_t>(cp & 0x1F)));
    return;
  }
  if (mods & ModAlt) {
    // Without an Alt code, as for Alt-/, the key becomes two: Escape here, then the character from
    // the code below.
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
  } else if (!utf8) {
    b = cp <= 0xFF ? static_cast<int>(cp) : -1;
  } else {
    b = unicodeToCp437(static_cast<uint32_t>(cp));
    if (b < 0x80) b = -1;  // only the upper half stands for typed characters
  }
  if (b >= 0) out.push_back(characterKey(static_cast<uint8_t>(b)));
}

void appendKeySym(TermKeySym sym, int mods, std::vector<BiosKey>& out) {
  uint8_t sc = 0;
  // The table goes first; a symbol it refuses falls through to the switch, where those not named
  // give nothing.
  if (editingKeyScan(sym, mods, sc)) {
    out.push_back({0, sc});
    return;
  }
  switch (sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:
      // Character 0 marks Alt-Backspace as an extended key, while Ctrl-Backspace carries 0x7F;
      // both keep the scan code of Backspace. Shift makes no difference.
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
    case TERMKEY_SYM_SPACE: out.push_back(characterKey(' ')); return;
    default: return;
  }
}

}  // namespace

BiosKey characterKey(uint8_t c) {
  // These codes are also Ctrl-H, Ctrl-I, Ctrl-M, Ctrl-J and Ctrl-[. They must be caught before the
  // letter rule below, which would give 8 the scan code of H instead of Backspace.
  switch (c) {
    case 8: return {8, scan::Backspace};
    case 9: return {9, scan::Tab};
    case 13: return {13, scan::Enter};
    case 10: return {10, scan::Enter};  // Ctrl-Enter
    case 27: return {27, scan::Escape};
    default: break;
  }
  // Control characters take the scan code of their letter: 3 maps to 'c' and so to 0x2E.
  if (c >= 1 && c <= 26) return {c, asciiScan(static_cast<uint8_t>(c + 'a' - 1))};
  if (c < 0x80) return {c, asciiScan(c)};
  return {c, 0};
}

void appendBiosKeys(const TermKeyKey& key, bool utf8, bool linuxFunctionKey,
                    std::vector<BiosKey>& out) {
  const int mods = key.modifiers;
  uint8_t sc = 0;
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE:
      appendCharacter(key.code.codepoint, mods, utf8, linuxFunctionKey, out);
      return;
    case TERMKEY_TYPE_FUNCTION:
      if (functionKeyScan(key.code.number, mods, sc)) out.push_back({0, sc});
      return;
    case TERMKEY_TYPE_KEYSYM: appendKeySym(key.code.sym, mods, out); return;
    default: return;  // mouse reports, cursor positions and the like are no keys
  }
}

}  // namespace pc
