// The key decoder: terminal bytes through the filter and libtermkey to BIOS keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pc/keyboard/keydecoder.h"

namespace {

using pc::KeyDecoder;

std::string show(const std::vector<BiosKey>& keys) {
  std::string s;
  char buf[16];
  for (const BiosKey& k : keys) {
    std::snprintf(buf, sizeof buf, "%02X/%02X ", k.character, k.scanCode);
    s += buf;
  }
  return s;
}

// Decodes bytes that arrive at once, then lets the escape time-out pass.
std::string decode(const std::string& bytes, bool utf8 = true) {
  KeyDecoder d(utf8);
  std::vector<BiosKey> keys;
  d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000000, keys);
  d.expire(1000000 + KeyDecoder::EscapeTimeoutMicros, keys);
  return show(keys);
}

struct Case {
  const char* name;
  std::string bytes;
  std::string keys;
};

TEST(KeyDecoder, TerminalSequencesBecomeBiosKeys) {
  const Case cases[] = {
      {"xterm F10", "\x1b[21~", "00/44 "},
      {"xterm F9", "\x1b[20~", "00/43 "},
      {"SS3 F1", "\x1bOP", "00/3B "},
      {"SS3 F4", "\x1bOS", "00/3E "},
      {"VT F1", "\x1b[11~", "00/3B "},
      {"linux F1", "\x1b[[A", "00/3B "},
      {"linux F5", "\x1b[[E", "00/3F "},
      {"F11", "\x1b[23~", "00/85 "},
      {"F12", "\x1b[24~", "00/86 "},
      {"Shift-F9", "\x1b[20;2~", "00/5C "},
      {"Ctrl-F10", "\x1b[21;5~", "00/67 "},
      {"Alt-F1", "\x1b[1;3P", "00/68 "},
      {"Up", "\x1b[A", "00/48 "},
      {"Up (application)", "\x1bOA", "00/48 "},
      {"Down Right Left", "\x1b[B\x1b[C\x1b[D", "00/50 00/4D 00/4B "},
      {"Home End xterm", "\x1b[H\x1b[F", "00/47 00/4F "},
      {"Home End VT", "\x1b[1~\x1b[4~", "00/47 00/4F "},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "00/52 00/53 00/49 00/51 "},
      {"Ctrl-Up", "\x1b[1;5A", "00/8D "},
      {"Ctrl-Left", "\x1b[1;5D", "00/73 "},
      {"Alt-X", "\x1bx", "00/2D "},
      {"Alt-P and Alt-] (no string for the library)", "\x1bP\x1b]\x1bp", "00/19 1B/01 5D/1B 00/19 "},
      {"Alt-1",
       "\x1b"
       "1",
       "00/78 "},
      {"Shift-Tab", "\x1b[Z", "00/0F "},
      {"Enter", "\r", "0D/1C "},
      {"Backspace", "\x7f", "08/0E "},
      {"Ctrl-H", "\x08", "08/0E "},
      {"Tab", "\t", "09/0F "},
      {"Escape", "\x1b", "1B/01 "},
      {"letters", "aZ", "61/1E 5A/2C "},
      {"digits and signs", "1!? ", "31/02 21/02 3F/35 20/39 "},
      {"Ctrl-A", "\x01", "01/1E "},
      {"NUL", std::string(1, '\0'), "00/03 "},
      {"UTF-8 e acute", "\xc3\xa9", "82/00 "},
      {"UTF-8 shade", "\xe2\x96\x91", "B0/00 "},
      {"UTF-8 without CP437 glyph", "\xe2\x82\xac", ""},
      {"mouse report", "\x1b[M !!", ""},
      {"unknown CSI", "\x1b[99x", ""},
      {"CSI with intermediates", "\x1b[-B\x1b[\x02*Ba", "61/1E "},
      {"8-bit CSI", "\x9b-Bb", "2D/0C 42/30 62/30 "},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, RawTerminalBytesAreCp437Characters) {
  EXPECT_EQ(decode("\x82\xb0\xff", false), "82/00 B0/00 FF/00 ");
  EXPECT_EQ(decode("\x1b[21~", false), "00/44 ");
}

TEST(KeyDecoder, ALoneEscapeWaitsForItsTimeOut) {
  KeyDecoder d(true);
  std::vector<BiosKey> keys;
  d.feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, 1000000, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(d.wakeAfterMicros(1000000), KeyDecoder::EscapeTimeoutMicros);
  d.expire(1000000 + KeyDecoder::EscapeTimeoutMicros - 1, keys);
  EXPECT_TRUE(keys.empty());
  d.expire(1000000 + KeyDecoder::EscapeTimeoutMicros, keys);
  EXPECT_EQ(show(keys), "1B/01 ");
  EXPECT_EQ(d.wakeAfterMicros(2000000), -1);
}

// After the time-out the Escape key is gone: what follows is keys of its own.
TEST(KeyDecoder, KeysAfterAnEscapeThatTimedOutStandAlone) {
  for (std::string after : {"]", "P", "[5z"}) {
    KeyDecoder d(true);
    std::vector<BiosKey> keys;
    d.feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, 0, keys);
    d.expire(KeyDecoder::EscapeTimeoutMicros, keys);
    d.feed(reinterpret_cast<const uint8_t*>(after.data()), after.size(), KeyDecoder::EscapeTimeoutMicros, keys);
    d.expire(2 * KeyDecoder::EscapeTimeoutMicros, keys);
    std::string want = "1B/01 ";
    for (char c : after) {
      std::vector<BiosKey> one;
      KeyDecoder plain(true);
      plain.feed(reinterpret_cast<const uint8_t*>(&c), 1, 0, one);
      want += show(one);
    }
    EXPECT_EQ(show(keys), want) << after;
  }
}

TEST(KeyDecoder, ASequenceSplitAcrossReadsIsOneKey) {
  KeyDecoder d(true);
  std::vector<BiosKey> keys;
  d.feed(reinterpret_cast<const uint8_t*>("\x1b[2"), 3, 1000000, keys);
  d.expire(1010000, keys);
  d.feed(reinterpret_cast<const uint8_t*>("1~"), 2, 1020000, keys);
  EXPECT_EQ(show(keys), "00/44 ");
}

TEST(KeyDecoder, APrivateSequenceTheLibraryLeavesUnfilledIsNoKey) {
  // libtermkey 0.22 says "a key" for ESC [ ? C and leaves the key unset,
  // makes ESC [ ~ Insert or nothing depending on how the bytes were read,
  // and ESC [ u a key from a code it never read: none is a key.
  for (bool utf8 : {true, false}) {
    KeyDecoder d(utf8);
    std::vector<BiosKey> keys;
    const char bytes[] = "\x1b[?Ca\x1b[~b\x1b[;uc\x1b[ud\x1b[;5ue";
    d.feed(reinterpret_cast<const uint8_t*>(bytes), sizeof bytes - 1, 0, keys);
    d.expire(KeyDecoder::EscapeTimeoutMicros, keys);
    EXPECT_EQ(show(keys), "61/1E 62/30 63/2E 64/20 65/12 ");
  }
}

TEST(KeyDecoder, AnUnfinishedSequenceThatFillsTheLibraryBufferIsCut) {
  // With its buffer full the library refuses bytes with (size_t)-1; it
  // overruns its tables on a huge number in a sequence, a UTF-8 mouse
  // report and ESC [ 27 ~ without the numbers that belong to it.
  for (bool utf8 : {true, false}) {
    KeyDecoder d(utf8);
    std::vector<BiosKey> keys;
    std::string bytes = "\x1b]" + std::string(600, 'j') + "\x1b[A" + "\x1b[" + std::string(300, '6') + "u" +
                        "\x1b[66666666666666666666u" + "\x1b[M !\xc7\x9b!A\x1b[M\x01\xff!B" +
                        "\x1b[27~\x1b[27;5~\x1b[2M !\xcf\x9b!A";
    d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, keys);
    d.expire(KeyDecoder::EscapeTimeoutMicros, keys);
    EXPECT_EQ(d.wakeAfterMicros(KeyDecoder::EscapeTimeoutMicros), -1);
    EXPECT_LE(keys.size(), bytes.size());
  }
}

TEST(KeyDecoder, AnyBytesDecodeOrDropWithoutHarm) {
  std::mt19937 rng(1234);
  for (int pass = 0; pass < 8; ++pass) {
    bool utf8 = pass % 2 == 0;
    KeyDecoder d(utf8);
    std::vector<BiosKey> keys;
    int64_t t = 0;
    for (int round = 0; round < 2000; ++round) {
      uint8_t chunk[37];
      size_t n = rng() % sizeof chunk;
      for (size_t i = 0; i < n; ++i) {
        // Mostly the bytes sequences are made of, so partial sequences abound.
        uint32_t r = rng();
        chunk[i] = r % 3 == 0 ? static_cast<uint8_t>(r >> 8) : "\x1b[O;~0123456789ABPQ"[r % 19];
      }
      d.feed(chunk, n, t, keys);
      t += rng() % 80000;
      d.expire(t, keys);
    }
    d.expire(t + KeyDecoder::EscapeTimeoutMicros, keys);
    EXPECT_EQ(d.wakeAfterMicros(t + KeyDecoder::EscapeTimeoutMicros), -1);
    EXPECT_FALSE(keys.empty());
  }
}

}  // namespace

TEST(KeyDecoder, ARunOfEscapesIsEscapeKeys) {
  // However long the run (a key held down, or garbage), each ESC that no
  // sequence follows is an Escape key, and the key after the run decodes;
  // the library is never left holding the run.
  EXPECT_EQ(decode("\x1b\x1b\x1b\x1b[1~"), "1B/01 1B/01 1B/01 00/47 ");
  std::string escapes;
  for (int i = 0; i < 300; ++i) escapes += "1B/01 ";
  EXPECT_EQ(decode(std::string(300, '\x1b') + "\x1b[1~"), escapes + "00/47 ");
  EXPECT_EQ(decode(std::string(300, '\x1b') + "\x1b[1"), escapes + decode("\x1b[1"));
}
