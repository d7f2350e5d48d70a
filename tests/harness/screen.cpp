/*
 * Renders bytes on a libvterm screen and reads the cells back as UTF-8. feed() and feedUtf8() both
 * go through feedAs(), which rewrites a few sequences, turns code page 437 into UTF-8 where needed
 * and writes the result in pieces. The other methods only read the grid and cursor that result.
 * The terminal's state carries over from one feed to the next, but feedAs() recognises a sequence
 * to rewrite only when it lies whole within one call.
 */
#include "screen.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace harness {

namespace {

// Indexed by the byte less 0x80, so the order matters: an entry added or dropped shifts all that
// follow.
const char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Picks the length by range: U+2554 is below 0x10000 and becomes E2 95 94. Surrogates and values
// past U+10FFFF are not checked for.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Bytes below 0x80 keep their value, controls included, so escape sequences pass through the
// conversion intact.
char32_t cp437ToUnicode(unsigned char b) { return b < 0x80 ? b : kHigh[b - 0x80]; }

std::string esc(std::string_view s) {
  std::string o;
  // Taken as unsigned, since a negative char would print as FFFFFF9B instead of 9B.
  for (unsigned char c : s) {
    if (c == 27) o += "\\e";
    else if (c == '\r') o += "\\r";
    else if (c == '\n') o += "\\n\n";
    else if (c < 32 || c >= 127) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      o += b;
    } else o += static_cast<char>(c);
  }
  return o;
}

// `n` counts bytes before escaping, so the result can be longer. The size test keeps the
// subtraction from wrapping when s is shorter than n.
std::string tail(std::string_view s, size_t n) { return esc(s.substr(s.size() > n ? s.size() - n : 0)); }

std::string cp437ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char b : s) appendUtf8(out, cp437ToUnicode(b));
  return out;
}

// ---- Screen ------------------------------------------------------------------

Screen::Screen() {
  vt_ = vterm_new(25, 80);
  // The input is therefore UTF-8 in both modes, which is why feedAs() converts code page 437
  // first.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

// The screen belongs to vt_ and is freed with it.
Screen::~Screen() { vterm_free(vt_); }

void Screen::feed(std::string_view cp437) { feedAs(cp437, true); }
void Screen::feedUtf8(std::string_view utf8) { feedAs(utf8, false); }

void Screen::feedAs(std::string_view bytes, bool bbsTerminal) {
  // ANSI-BBS terminals (and DOS ANSI.SYS) home the cursor on a clear;
  // both kinds take CSI s and CSI u as cursor save and restore.
  std::string bbs;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string_view rest = bytes.substr(i);
    if (bbsTerminal && rest.starts_with("\x1b[2J")) {
      bbs += "\x1b[2J\x1b[H";
      // With the loop's own step this passes the four bytes of the sequence.
      i += 3;
    } else if (rest.starts_with("\x1b[s")) {
      // The literal is split because a hex escape takes every hex digit after it: "\x1b7" would be
      // read as one number.
      bbs +=
          "\x1b"
          "7";
      i += 2;
    } else if (rest.starts_with("\x1b[u")) {
      bbs +=
          "\x1b"
          "8";
      i += 2;
    } else {
      bbs += bytes[i];
    }
  }
  // In pieces: libvterm decodes a write's text into a buffer on its stack
  // as long as the write, so a few megabytes at once overflow the stack.
  // The pieces end at a line end where there is one, so that a control
  // sequence is seldom cut in two (libvterm would take it up again).
  std::string u = bbsTerminal ? cp437ToUtf8(bbs) : std::move(bbs);
  for (size_t at = 0; at < u.size();) {
    size_t end = std::min(u.size(), at + 4096);
    if (end < u.size()) {
      // For 10000 bytes with line ends at 4000 and 5000, the pieces end at 4001, 5001, 9097 and
      // 10000. The test against `at` ignores a line end already written, which would otherwise
      // leave the loop without progress.
      size_t lf = u.rfind('\n', end - 1);
      if (lf != std::string::npos && lf >= at) end = lf + 1;
    }
    vterm_input_write(vt_, u.data() + at, end - at);
    at = end;
  }
}

std::string Screen::row(int r) const {
  std::string out;
  for (int c = 0; c < 80; ++c) {
    VTermScreenCell cell;
    VTermPos pos{r, c};
    vterm_screen_get_cell(screen_, pos, &cell);
    // A cell nothing was written to holds 0; a space in its place keeps later text in its column.
    if (cell.chars[0] == 0) {
      out += ' ';
    } else {
      // A cell can hold a base character and combining marks, ended by 0 unless the array is full.
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) appendUtf8(out, cell.chars[i]);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> Screen::rows() const {
  std::vector<std::string> v;
  for (int r = 0; r < 25; ++r) v.push_back(row(r));
  return v;
}

// Blank rows between others stay: "Top" on row 0 and "End" on row 2 give "Top\n\nEnd\n". A blank
// screen gives an empty string.
std::string Screen::text() const {
  auto v = rows();
  while (!v.empty() && v.back().empty()) v.pop_back();
  std::string out;
  for (auto& r : v) out += r + "\n";
  return out;
}

Screen::Attr Screen::attrAt(int r, int c) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
  Attr a{cell.attrs.bold != 0, cell.attrs.blink != 0, -1, -1};
  // A colour set as RGB is not indexed, so it reports -1 just as the default does.
  if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) a.fg = cell.fg.indexed.idx;
  if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) a.bg = cell.bg.indexed.idx;
  return a;
}

// Counted from 0, while the sequences count from 1: after "ESC[7;12H" r is 6 and c is 11.
void Screen::cursor(int& r, int& c) const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  r = pos.row;
  c = pos.col;
}

}  // namespace harness
