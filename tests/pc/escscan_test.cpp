// The escape scanner as a script: bytes in, the events out in order. Each
// case is also fed one byte at a time and in random pieces, which must give
// the same events.
#include "pc/ansi/escscan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using pc::ansi::EscScanner;

// Bytes 0x21 to 0x7E stand for themselves and the rest become <xx>. A space becomes <20>, so it
// can't be mistaken for the spaces that separate the fields of an event.
std::string hex(std::string_view s) {
  std::string out;
  // As a signed char, 0xC9 would be negative and print as ffffffc9, cut short by the buffer;
  // unsigned keeps it <c9>.
  for (unsigned char c : s) {
    if (c >= 0x21 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<%02x>", c);
      out += buf;
    }
  }
  return out;
}

// Records events one a line, printed text joined across pieces.
struct Recorder {
  std::vector<std::string> events;
  std::string text;
  // The scanner may hand over one stretch of text in several print calls, depending on where the
  // input was cut. Joining them until another event comes makes the record independent of the
  // cuts. The other callbacks flush first, so text keeps its place in the order; empty text leaves
  // no event.
  void flushText() {
    if (!text.empty()) events.push_back("text " + hex(text));
    text.clear();
  }
  void print(const uint8_t* run, size_t n) { text.append(reinterpret_cast<const char*>(run), n); }
  void control(uint8_t b) {
    flushText();
    events.push_back("control " + hex(std::string(1, static_cast<char>(b))));
  }
  void escape(const pc::ansi::Sequence& s) {
    flushText();
    events.push_back("esc " + hex(s.intermediates) + (s.intermediates.empty() ? "" : " ") +
                     hex(std::string(1, static_cast<char>(s.final))));
  }
  void csi(const pc::ansi::Sequence& s) {
    flushText();
    // Empty parameters still keep their field, so ESC [ A is recorded as "csi  A" with two spaces.
    std::string e = "csi " + hex(s.params);
    if (!s.intermediates.empty()) e += " " + hex(s.intermediates);
    e += " " + hex(std::string(1, static_cast<char>(s.final)));
    if (s.tooLong) e += " (too long)";
    events.push_back(e);
  }
  void string(const pc::ansi::String& s) {
    flushText();
    // Indexed by the value of s.kind, so the names must stay in the order of that enumeration.
    static const char* names[] = {"dcs", "osc", "sos", "pm", "apc"};
    std::string e = std::string(names[static_cast<int>(s.kind)]) + " " + hex(s.content);
    // The length can exceed the content kept: 300 letters give 256 of them and "(300)". Controls
    // left out of an OSC are not counted, so they add no number.
    if (s.length != s.content.size()) e += " (" + std::to_string(s.length) + ")";
    events.push_back(e);
  }
};

// Cuts are offsets into the input, ascending and no greater than its size, or the unsigned
// subtractions wrap. Cuts 1 and 3 of five bytes give pieces of 1, 2 and 2; no cuts give the whole
// input in one scan. One scanner serves all pieces, since its state must carry over.
std::string run(bool c1, const std::string& in, const std::vector<size_t>& cuts) {
  EscScanner scanner(c1);
  Recorder r;
  size_t at = 0;
  for (size_t cut : cuts) {
    scanner.scan(reinterpret_cast<const uint8_t*>(in.data()) + at, cut - at, r);
    at = cut;
  }
  scanner.scan(reinterpret_cast<const uint8_t*>(in.data()) + at, in.size() - at, r);
  // Text at the very end has no later event to flush it.
  r.flushText();
  std::string all;
  for (auto& e : r.events) all += e + "\n";
  return all;
}

struct Case {
  // True makes 0x9B and its like C1 controls; false leaves them characters.
  bool c1;
  std::string in;
  std::string events;
};

// Some literals are split because a hex escape takes every hex digit after it: "\x1b" "c" is two
// bytes, "\x1bc" one oversized escape. A zero byte in a plain literal would end the string there.
const Case Script[] = {
    {false, "Hello\r\n\x07", "text Hello\ncontrol <0d>\ncontrol <0a>\ncontrol <07>\n"},
    {false, "\xc9\xcd\x82\x9b\x9d", "text <c9><cd><82><9b><9d>\n"},  // CP437: all characters
    {false, "a\x7f\x01", "text a\ncontrol <7f>\ncontrol <01>\n"},
    {false, "\x1b[1;33mX", "csi 1;33 m\ntext X\n"},
    {false, "\x1b[?1000h\x1b[=7l\x1b[>c", "csi ?1000 h\ncsi =7 l\ncsi > c\n"},
    {false, "\x1b[2 q\x1b[1$p", "csi 2 <20> q\ncsi 1 $ p\n"},
    {false, "\x1b[38:2:1m", "csi 38:2:1 m\n"},
    {false, "\x1b[1?2hX", "text X\n"},   // a marker further on: ignored
    {false, "\x1b[1 2hX", "text X\n"},   // a parameter after an intermediate
    {false, "\x1b[1\n2H", "control <0a>\ncsi 12 H\n"},  // a control inside goes first
    {false, "\x1b[1\x18X\x1b[2\x1aY", "text XY\n"},  // CAN, SUB cancel
    {false, "\x1b[1\x1b[2J", "csi 2 J\n"},                   // ESC begins afresh
    {false, "\x1b[1\xb3X", "text <b3>X\n"},                  // a CP437 byte breaks it off
    {false, "\x1b\xb3", "text <b3>\n"},
    {false, "\x1b" "c\x1b(B\x1b#8\x1b" "7", "esc c\nesc ( B\nesc # 8\nesc 7\n"},
    {false, "\x1b\x1b[A", "csi  A\n"},
    {false, "\x1b\rc", "control <0d>\nesc c\n"},
    {false, "\x1b]0;title\x07z", "osc 0;title\ntext z\n"},
    {false, "\x1b]52;c;eA==\x1b\\z", "osc 52;c;eA==\nesc \\\ntext z\n"},
    {false, "\x1bP$q m\x1b\\", "dcs <20>m\nesc \\\n"},  // the header is no content
    {false, "\x1bP1;2|ab\x9c\x1b\\", "dcs ab<9c>\nesc \\\n"},
    {false, "\x1b_apc\x1b\\\x1b^pm\x07\x1bXsos\x18z", "apc apc\nesc \\\npm pm\nsos sos\ntext z\n"},
    {false, "\x1b]0;\x82\x01x\x07", "osc 0;<82>x\n"},  // OSC content: controls left out
    {false, "\x1b]" + std::string(300, 'a') + "\x07",
     "osc " + std::string(256, 'a') + " (300)\n"},
    {false, "\x1b[" + std::string(200, '1') + "m",
     "csi " + std::string(128, '1') + " m (too long)\n"},
    // An 8-bit terminal's reading: C1 controls and introducers.
    {true, "a\x9b" "2Jb", "text a\ncsi 2 J\ntext b\n"},
    {true, "\x9d" "0;t\x9c\x90q\x9c\x85", "osc 0;t\ndcs \ncontrol <85>\n"},
    {true, "\x1b[1\x85m", "text m\n"},  // a C1 control cancels a sequence
    {true, "\xe9\xc9", "text <e9><c9>\n"},
    {true, "\x1b\xdb" "1\xbb\xedX", "csi 1; m\ntext X\n"},  // GR read as GL inside
};

TEST(EscScanner, Script) {
  // The fixed seed makes a failing set of cuts come back on the next run.
  std::mt19937 random(17);
  for (const Case& c : Script) {
    std::string whole = run(c.c1, c.in, {});
    EXPECT_EQ(whole, c.events) << hex(c.in);
    std::vector<size_t> every;
    // The last byte needs no cut after it; the final scan in run takes it.
    for (size_t i = 1; i < c.in.size(); ++i) every.push_back(i);
    EXPECT_EQ(run(c.c1, c.in, every), whole) << "byte by byte: " << hex(c.in);
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> cuts;
      // Each gap is cut one time in three, and going upwards keeps the cuts in the order run
      // needs.
      for (size_t i = 1; i < c.in.size(); ++i)
        if (random() % 3 == 0) cuts.push_back(i);
      EXPECT_EQ(run(c.c1, c.in, cuts), whole) << "in pieces: " << hex(c.in);
    }
  }
}

TEST(EscScanner, LimitsOfTheSequences) {
  auto limits = [](const std::string& params) {
    pc::ansi::Sequence s;
    s.params = params;
    s.final = 'm';
    return s.withinLimits();
  };
  std::string sixteen = "1";
  // Starts at 1 because the string already holds one parameter, so it ends with exactly
  // MaxParameters.
  for (size_t i = 1; i < pc::ansi::MaxParameters; ++i) sixteen += ";1";
  EXPECT_TRUE(limits(sixteen));
  // A trailing semicolon opens one more parameter, and that counts even when empty.
  EXPECT_FALSE(limits(sixteen + ";"));
  EXPECT_TRUE(limits(std::string(pc::ansi::MaxParameterDigits, '9')));
  // The limit is on the digits of one parameter, one more being too many.
  EXPECT_FALSE(limits(std::string(pc::ansi::MaxParameterDigits + 1, '9')));
  EXPECT_TRUE(limits(""));
  // A private marker or a colon fails however short the parameters are.
  EXPECT_FALSE(limits("?1"));
  EXPECT_FALSE(limits("1:2"));
}

}  // namespace
