// What a caller's or sysop's terminal shows: bytes rendered on an 80x25
// libvterm screen, and bytes written readably for failure messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace harness {

// An 80x25 terminal that reads code page 437 bytes and ANSI sequences, as a
// BBS caller's terminal program does.
class Screen {
 public:
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void feed(std::string_view cp437);
  // As a modern terminal (xterm, tmux, PuTTY) shows it: UTF-8, and a clear
  // ("ESC[2J") leaves the cursor where it is.
  void feedUtf8(std::string_view utf8);
  // Row r (0..24) as UTF-8, trailing blanks removed.
  std::string row(int r) const;
  std::vector<std::string> rows() const;
  // Every row, joined with newlines, trailing empty rows removed.
  std::string text() const;
  struct Attr {
    bool bold, blink;
    int fg, bg;  // palette index 0..7 (-1 default)
  };
  Attr attrAt(int r, int c) const;
  void cursor(int& r, int& c) const;

 private:
  void feedAs(std::string_view bytes, bool bbsTerminal);
  VTerm* vt_;
  VTermScreen* screen_;
};

// Bytes shown readably in a failure message (ESC as \e, CR as \r, LF as \n
// and a line break, others outside printable ASCII as \xNN).
std::string esc(std::string_view s);
// The last `n` bytes of s, readably.
std::string tail(std::string_view s, size_t n = 300);

// Code page 437 byte to Unicode.
char32_t cp437ToUnicode(unsigned char b);
std::string cp437ToUtf8(std::string_view s);

}  // namespace harness
