// The screen model keeping the cursor only: it skips what the cursor does
// not need, and must answer exactly as the model that takes every byte.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pc/console/screenmodel.h"

namespace {

void feed(pc::ScreenModel& m, const std::string& s) {
  m.feed(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string cursorOf(pc::ScreenModel& m) {
  int r = 0, c = 0;
  m.cursor(r, c);
  return std::to_string(r) + ";" + std::to_string(c);
}

// Pieces of what a door writes: text, line ends, the pen, cursor moves and
// clears, the ANSI.SYS save and restore, controls, CP437 glyphs, and the odd
// things that change modes or margins or that the filter drops or holds.
const char* const Pieces[] = {
    "Some text of a line.",
    "x",
    "\r\n",
    "\r",
    "\n",
    "\b",
    "\t",
    "\a",
    "\x1b[2J",
    "\x1b[J",
    "\x1b[K",
    "\x1b[00;01;37m",
    "\x1b[0m",
    "\x1b[H",
    "\x1b[12;40H",
    "\x1b[25;80H",
    "\x1b[3;7f",
    "\x1b[A",
    "\x1b[5B",
    "\x1b[79D",
    "\x1b[C",
    "\x1b[s",
    "\x1b[u",
    "\x1b[1u",
    "\xc9\xcd\xbb",
    "\x01\x0e",
    "\x1b[5;20r",
    "\x1b[?7l",
    "\x1b[?6h",
    "\x1b[4h",
    "\x1b]0;title\x07",
    "\x1b[",
    "31m",
    "\x1b",
    "[1;",
    "1H",
    "\x1b[999999H",
    "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m",
    "\x1b(B",
    "\x1b"
    "7",
    "\x1b"
    "8",
    "\x1b"
    "D",
    "\x1b"
    "M",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
};

std::string randomPiece(std::mt19937& rng, bool plainOnly) {
  // Mostly text and line ends, so that long stretches are skipped.
  std::uniform_int_distribution<int> kind(0, 9);
  int k = kind(rng);
  if (k < 4) return "A listed line of text, eighty characters long or a little less than that..\r\n";
  size_t usable = plainOnly ? 24 : sizeof Pieces / sizeof Pieces[0];
  std::uniform_int_distribution<size_t> pick(0, usable - 1);
  return Pieces[pick(rng)];
}

TEST(CursorOnlyScreenModel, KeepingTheCursorOnlyAnswersAsTheWholeModel) {
  for (bool plainOnly : {true, false}) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
      std::mt19937 rng(seed);
      pc::ScreenModel whole, lazy;
      lazy.keepCursorOnly();
      std::uniform_int_distribution<int> ask(0, 60);
      size_t skipped = 0;
      for (int i = 0; i < 3000; ++i) {
        std::string p = randomPiece(rng, plainOnly);
        feed(whole, p);
        feed(lazy, p);
        if (ask(rng) == 0) {
          skipped += lazy.pendingBytes();
          ASSERT_EQ(cursorOf(lazy), cursorOf(whole)) << "seed " << seed << " piece " << i;
        }
      }
      ASSERT_EQ(cursorOf(lazy), cursorOf(whole)) << "seed " << seed;
      if (plainOnly) {
        EXPECT_GT(skipped, 0u);
      }
    }
  }
}

TEST(CursorOnlyScreenModel, TheCursorServiceSeesTheHeldBytes) {
  pc::ScreenModel m;
  m.keepCursorOnly();
  feed(m, "\x1b[2J\x1b[10;10Habc");
  m.feedRaw("\x1b[25;1H");
  feed(m, "Status");
  EXPECT_EQ(cursorOf(m), "24;6");
}

TEST(CursorOnlyScreenModel, ACutNeedsAPositionOrTheBottomRow) {
  std::string restart;
  struct Case {
    std::string bytes;
    size_t cut;
    std::string restart;
  } cases[] = {
      {"text\r\n", 0, ""},
      {"menu\x1b[2J", 8, "\x1b[H"},
      {"a\x1b[7;9Hb", 7, "\x1b[7;9H"},
      {"a\x1b[7;9Hb\x1b[s\x1b[H", 7, "\x1b[7;9H"},  // a save: what a later restore gives
      {"a\x1b[5;20rb\x1b[H", 0, ""},                // margins
      {"\x1b]0;t\x07\x1b[H", 0, ""},                // a string
      {"x\x1b[1234567H", 0, ""},                    // dropped by the filter: no position
      {"\x1b[u\x1b[2J\x1b[1u\x1b[H", 7, "\x1b[H"},  // only the bare restore
      {"\x1b[2J\x1b[", 4, "\x1b[H"},                // a sequence broken off at the end
  };
  for (const auto& c : cases) {
    restart.clear();
    EXPECT_EQ(pc::screenModelCut(c.bytes, restart), c.cut) << c.bytes;
    EXPECT_EQ(restart, c.restart) << c.bytes;
  }
  std::string lines;
  for (int i = 0; i < 24; ++i) lines += "line\r\n";
  EXPECT_EQ(pc::screenModelCut("\x1b[A" + lines, restart), 0u);
  EXPECT_EQ(pc::screenModelCut("\x1b[A" + lines + "line\r\nmore", restart), 3 + lines.size() + 6);
  EXPECT_EQ(restart, "\x1b[25;1H");
}

}  // namespace
