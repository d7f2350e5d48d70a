// The console filter: the input is what the door writes to a sysop's
// terminal (a text file, a caller's name, the door's own screens). The
// first byte picks the terminal's character set (UTF-8, declared CP437, a
// C locale) and the second how the bytes are cut into writes. Checks that
// the output does not depend on the cuts, that it holds nothing outside
// what a DOS ANSI screen knows as an 8-bit terminal reads it (no escape
// sequence, string, other control or C1 control; only whole control
// sequences of the allowlist), that it ends between sequences, and that a
// name written as text holds no control at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzzsupport.h"
#include "pc/ansi/escscan.h"
#include "pc/console/console_translate.h"

namespace {

enum class Set { Utf8, Cp437, CLocale };

size_t cutLength(uint8_t pattern, size_t index) {
  return static_cast<size_t>(((index & 1) ? pattern >> 4 : pattern & 15) + 1);
}

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// An independent statement of the allowlist.
bool allowed(const pc::ansi::Sequence& s) {
  if (!s.intermediates.empty()) return false;
  std::string_view p = s.params;
  if (!p.empty() && p[0] == '=') return (s.final == 'h' || s.final == 'l') && digits(p.substr(1));
  if (p == "?7") return s.final == 'h' || s.final == 'l';
  for (char c : p)
    if (c != ';' && (c < '0' || c > '9')) return false;
  return s.final < 0x80 && std::string_view("HfABCDJKmsu").find(static_cast<char>(s.final)) != std::string_view::npos;
}

struct Checker {
  void print(const uint8_t*, size_t) {}
  void control(uint8_t b) { FUZZ_CHECK(b == 7 || b == 8 || b == 9 || b == 10 || b == 13); }
  void escape(const pc::ansi::Sequence&) { FUZZ_CHECK(!"an escape sequence reached the console"); }
  void csi(const pc::ansi::Sequence& s) { FUZZ_CHECK(allowed(s)); }
  void string(const pc::ansi::String&) { FUZZ_CHECK(!"a string reached the console"); }
};

// Valid UTF-8 with no C1 control (U+0080-U+009F) in it.
void checkUtf8(const std::string& out) {
  for (size_t i = 0; i < out.size();) {
    auto b = static_cast<uint8_t>(out[i]);
    size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    FUZZ_CHECK(b < 0x80 || (b >= 0xC2 && b <= 0xF4));
    FUZZ_CHECK(i + n <= out.size());
    for (size_t k = 1; k < n; ++k) FUZZ_CHECK((static_cast<uint8_t>(out[i + k]) & 0xC0) == 0x80);
    FUZZ_CHECK(!(b == 0xC2 && static_cast<uint8_t>(out[i + 1]) < 0xA0));
    i += n;
  }
}

void checkOutput(const std::string& out, Set set) {
  Checker checker;
  pc::ansi::EscScanner reader(set == Set::CLocale);
  reader.scan(reinterpret_cast<const uint8_t*>(out.data()), out.size(), checker);
  FUZZ_CHECK(reader.ground());
  if (set == Set::Utf8) checkUtf8(out);
  if (set == Set::CLocale)
    for (char c : out) FUZZ_CHECK(!(static_cast<uint8_t>(c) >= 0x80 && static_cast<uint8_t>(c) < 0xA0));
  // A CP437 terminal may be an 8-bit one that opens a sequence or answers on these.
  if (set == Set::Cp437)
    for (char c : out) FUZZ_CHECK(std::string_view("\x90\x98\x9a\x9b\x9d\x9e\x9f").find(c) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return -1;
  Set set = static_cast<Set>(data[0] % 3);
  uint8_t pattern = data[1];
  data += 2;
  size -= 2;
  bool utf8 = set == Set::Utf8, cp437 = set == Set::Cp437;

  std::string whole;
  {
    pc::ConsoleTranslator t(true, utf8, cp437);
    t.translate(data, size, whole);
  }
  std::string cut;
  {
    pc::ConsoleTranslator t(true, utf8, cp437);
    size_t at = 0;
    for (size_t i = 0; at < size; ++i) {
      size_t n = std::min(cutLength(pattern, i), size - at);
      t.translate(data + at, n, cut);
      at += n;
    }
  }
  FUZZ_CHECK(whole == cut);
  checkOutput(whole, set);

  std::string text;
  pc::ConsoleTranslator(true, utf8, cp437).translateText(data, size, text);
  checkOutput(text, set);
  for (char c : text) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
  return 0;
}
