#include "pc/console/console_translate.h"

#include <cstdint>
#include <cstring>

#include "pc/console/console_cp437.h"

namespace pc {
namespace {

using ansi::Esc;

// Control codes the PC's console acts on; every other low code shows its glyph.
constexpr bool consoleControl(unsigned char b) {
  return b == 7 || b == 8 || b == 9 || b == 10 || b == 13;
}

// A byte outside a sequence as the screen shows it: its CP437 glyph in
// UTF-8, or the byte itself.
void appendShown(std::string& out, unsigned char b) {
  if ((b >= 0x20 && b < 0x7F) || consoleControl(b)) {
    out += static_cast<char>(b);
    return;
  }
  const Utf8Glyph& g = Cp437Utf8[b];
  out.append(g.bytes, g.size);
}

// The code page's letters an 8-bit terminal would take for the start of a
// control sequence or string (DCS, SOS, CSI, OSC, PM, APC) or for a request
// that it answers (DECID): a CP437 console shows them as "?". The other
// 0x80-0x9F letters (ä, é, ü, ...) go out as they are.
constexpr bool cp437Opener(unsigned char b) {
  return b == 0x90 || b == 0x98 || b == 0x9A || b == 0x9B || b == 0x9D || b == 0x9E || b == 0x9F;
}

// A run of printed bytes (0x20 and up, no DEL) as glyphs.
void appendShownRun(const uint8_t* run, size_t n, TerminalGlyphs glyphs, std::string& out) {
  if (glyphs == TerminalGlyphs::Cp437) {
    for (size_t i = 0; i < n; ++i) out += cp437Opener(run[i]) ? '?' : static_cast<char>(run[i]);
    return;
  }
  for (size_t i = 0; i < n;) {
    size_t end = i;
    while (end < n && run[end] < 0x80) ++end;
    out.append(reinterpret_cast<const char*>(run + i), end - i);
    if (end == n) break;
    uint8_t b = run[end];
    if (glyphs == TerminalGlyphs::Utf8) appendUtf8(out, cp437ToUnicode(b));
    else out += b < 0xA0 ? '?' : static_cast<char>(b);
    i = end + 1;
  }
}

// A low code or DEL that the terminal would act on but the PC shows.
void appendGlyphOfControl(uint8_t b, TerminalGlyphs glyphs, std::string& out) {
  if (glyphs == TerminalGlyphs::Utf8) appendUtf8(out, cp437ToUnicode(b));
  else out += b == 0 ? ' ' : '?';
}

void appendSequence(const ansi::Sequence& s, std::string& out) {
  out += static_cast<char>(Esc);
  out += '[';
  out.append(s.params);
  out.append(s.intermediates);
  out += static_cast<char>(s.final);
}

// ANSI.SYS homes the cursor when it clears the screen; terminals don't.
bool clearsTheScreen(const ansi::Sequence& s) {
  return s.final == 'J' && s.params == "2" && s.intermediates.empty();
}

constexpr bool digitsOnly(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The bytes that reach a terminal as they are: printable ASCII, the
// controls the console acts on, and the code page's bytes the terminal
// shows as they are.
constexpr ansi::ByteSet plainBytes(TerminalGlyphs glyphs) {
  ansi::ByteSet set{};
  for (int b = 0; b < 256; ++b) {
    auto c = static_cast<unsigned char>(b);
    set[b] = (c >= 0x20 && c < 0x7F) || consoleControl(c) ||
             (glyphs == TerminalGlyphs::Cp437 && c >= 0x80 && !cp437Opener(c)) ||
             (glyphs == TerminalGlyphs::Unknown8Bit && c >= 0xA0);
  }
  return set;
}
constexpr ansi::ByteSet PlainBytes[3] = {plainBytes(TerminalGlyphs::Utf8),
                                         plainBytes(TerminalGlyphs::Cp437),
                                         plainBytes(TerminalGlyphs::Unknown8Bit)};

struct ConsoleSink {
  std::string& out;
  TerminalGlyphs glyphs;
  bool& wrapOff;

  void plain(const uint8_t* run, size_t n) { out.append(reinterpret_cast<const char*>(run), n); }
  void print(const uint8_t* run, size_t n) { appendShownRun(run, n, glyphs, out); }
  void control(uint8_t b) {
    if (consoleControl(b)) out += static_cast<char>(b);
    else appendGlyphOfControl(b, glyphs, out);
  }
  void escape(const ansi::Sequence&) {}
  void csi(const ansi::Sequence& s) {
    if (!dosScreenSequence(s)) return;
    if (s.params == "?7" || s.params == "=7") wrapOff = s.final == 'l';
    appendSequence(s, out);
    if (clearsTheScreen(s)) out += "\x1b[H";
  }
  void string(const ansi::String&) {}
};

// libvterm (0.1) keeps few intermediates of an escape sequence.
constexpr size_t MaxModelIntermediates = 4;

struct ModelSink {
  std::string& out;

  void plain(const uint8_t* run, size_t n) { out.append(reinterpret_cast<const char*>(run), n); }
  void print(const uint8_t* run, size_t n) { appendShownRun(run, n, TerminalGlyphs::Utf8, out); }
  // A control inside a sequence reaches the model before the sequence, as
  // the terminal gets it.
  void control(uint8_t b) { appendShown(out, b); }
  // An escape with intermediates goes to the model whole, except one that
  // ends in "[" (libvterm would take it for the start of a control sequence
  // and overrun its arguments) and a string terminator, which ends nothing
  // here.
  void escape(const ansi::Sequence& s) {
    if (s.final == '[' || s.intermediates.size() > MaxModelIntermediates || s.tooLong) return;
    if (s.final == '\\' && s.intermediates.empty()) return;
    out += static_cast<char>(Esc);
    out.append(s.intermediates);
    out += static_cast<char>(s.final);
  }
  // The model gets only control sequences of plain numbers within the
  // scanner's limits: libvterm (0.1) overruns its argument table on more
  // than 16 arguments and on sub-parameters. A terminal ignores what it
  // cannot use, and so does the model.
  void csi(const ansi::Sequence& s) {
    if (s.params.empty() && s.intermediates.empty() && (s.final == 's' || s.final == 'u')) {
      // The ANSI.SYS save and restore become the DEC ones, which libvterm knows.
      out += static_cast<char>(Esc);
      out += s.final == 's' ? '7' : '8';
    } else if (s.withinLimits()) {
      appendSequence(s, out);
      if (clearsTheScreen(s)) out += "\x1b[H";
    }
  }
  // libvterm (0.1) mishandles a control after an ESC inside a string, and
  // no string draws.
  void string(const ansi::String&) {}
};

}  // namespace

bool dosScreenSequence(const ansi::Sequence& s) {
  if (s.tooLong || !s.intermediates.empty()) return false;
  switch (s.marker()) {
    case 0:
      return s.plainNumbers() && s.final < 0x80 &&
             std::string_view("HfABCDJKmsu").find(static_cast<char>(s.final)) !=
                 std::string_view::npos;
    case '=': return (s.final == 'h' || s.final == 'l') && digitsOnly(s.params.substr(1));
    case '?': return (s.final == 'h' || s.final == 'l') && s.params == "?7";  // line wrap
    default: return false;
  }
}

void ConsoleTranslator::translate(const unsigned char* data, size_t length, std::string& out) {
  if (!terminal_) {
    out.append(reinterpret_cast<const char*>(data), length);
    return;
  }
  ConsoleSink sink{out, glyphs_, wrapOff_};
  scanner_.scanPlain(data, length, sink, PlainBytes[static_cast<int>(glyphs_)]);
}

void ConsoleTranslator::translateText(const unsigned char* data, size_t length,
                                      std::string& out) const {
  if (!terminal_) {
    out.append(reinterpret_cast<const char*>(data), length);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = data[i];
    if (ansi::printsInGround(b, false)) appendShownRun(&b, 1, glyphs_, out);
    else appendGlyphOfControl(b, glyphs_, out);
  }
}

void ScreenModelFilter::filter(const unsigned char* data, size_t length, std::string& out) {
  ModelSink sink{out};
  scanner_.scanPlain(data, length, sink, PlainBytes[static_cast<int>(TerminalGlyphs::Utf8)]);
}

void appendGlyphs(const unsigned char* data, size_t length, std::string& out) {
  for (size_t i = 0; i < length; ++i) appendUtf8(out, cp437ToUnicode(data[i]));
}

void Utf8CallerTranslator::translate(unsigned char b, std::string& out) {
  ansi::State before = scanner_.state();
  ansi::Action action = scanner_.step(b);
  using ansi::Action;
  // Text is what is printed, a string's content and the controls outside
  // a sequence's syntax; the rest of a sequence goes as it is.
  bool text = action == Action::Print || action == Action::Abort || action == Action::Put ||
              ((action == Action::Execute || action == Action::Ignore) &&
               (before == ansi::State::Ground || ansi::inString(before)));
  if (!text || b == 0 || b == 0x7F) out += static_cast<char>(b);
  else appendShown(out, b);
  if (action == Action::CsiDispatch && clearsTheScreen(scanner_.sequence())) out += "\x1b[H";
}

namespace {

// A byte outside a sequence on its way to a caller's UTF-8 terminal: every
// byte but ESC is text there and leaves the scanner where it was, so it goes
// as it is (printable ASCII, the controls the console acts on, NUL and DEL)
// or as its glyph; ESC goes through the scanner.
enum class CallerByte : uint8_t { AsIs, Glyph, Scanned };
constexpr std::array<CallerByte, 256> callerBytes() {
  std::array<CallerByte, 256> t{};
  for (int b = 0; b < 256; ++b) {
    auto c = static_cast<unsigned char>(b);
    t[b] = c == Esc ? CallerByte::Scanned
           : (c >= 0x20 && c < 0x7F) || consoleControl(c) || c == 0 || c == 0x7F ? CallerByte::AsIs
                                                                                 : CallerByte::Glyph;
  }
  return t;
}
constexpr std::array<CallerByte, 256> CallerBytes = callerBytes();

// The end of the run of bytes from i that go as they are: eight at a time
// while all eight are 0x20-0x7F, then by the table.
size_t asIsRunEnd(const unsigned char* data, size_t i, size_t n) {
  constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (((w | ((w - 0x20 * Ones) & ~w)) & Highs) != 0) break;  // a byte below 0x20 or above 0x7F
  }
  while (i < n && CallerBytes[data[i]] == CallerByte::AsIs) ++i;
  return i;
}

}  // namespace

void Utf8CallerTranslator::translate(const unsigned char* data, size_t n, std::string& out) {
  for (size_t i = 0; i < n;) {
    if (!scanner_.ground()) {
      translate(data[i++], out);
      continue;
    }
    size_t end = asIsRunEnd(data, i, n);
    out.append(reinterpret_cast<const char*>(data + i), end - i);
    for (i = end; i < n && CallerBytes[data[i]] == CallerByte::Glyph; ++i) {
      const Utf8Glyph& g = Cp437Utf8[data[i]];
      out.append(g.bytes, g.size);
    }
    if (i < n && CallerBytes[data[i]] == CallerByte::Scanned) translate(data[i++], out);
  }
}

}  // namespace pc
