// The built door as a process: a caller on a socketpair, the sysop's
// console on a pty, whole screens rendered by libvterm and exact caller
// bytes for whole calls.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>

#include "expect.h"
#include "harness.h"

using e2e::Door;
using e2e::DoorOptions;
using e2e::esc;
using e2e::Screen;
using expect::Stream;

namespace {

int minutesShown(const std::string& s) {
  std::smatch m;
  static const std::regex re("You have (-?[0-9]+) minutes left!");
  if (!std::regex_search(s, m, re)) return -9999;
  return std::stoi(m[1]);
}

std::string u(std::string_view cp437) { return e2e::cp437ToUtf8(cp437); }

// The menu screen as text, row by row.
std::string menuText(const expect::Menu& m, int minutes) {
  using expect::rep;
  std::string t;
  t += u("\xC9" + rep('\xCD', 50) + "\xBB") + "\n";
  t += u("\xBA" + expect::centered(m.bbs) + "\xBA \xBF") + "\n";
  t += u("\xBA" + expect::centered(m.title) + "\xBA \xB3") + "\n";
  t += u("\xC8" + rep('\xCD', 50) + "\xBC \xB3") + "\n";
  t += u("  \xC0" + rep('\xC4', 50) + "\xD9") + "\n";
  t += "\n";
  int n = 0;
  for (auto& e : m.entries) {
    std::string line = std::string("  <") + expect::letter(++n) + ">  " + e.first.substr(0, 70);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    t += line + "\n";
  }
  t += "  <Q>  Quit Back To BBS\n\n";
  t += "You have " + std::to_string(minutes) + " minutes left!\n";
  t += "SELECT:\n";
  return t;
}

std::string withStatusLine(std::string text, const std::string& status) {
  int rows = 0;
  for (char c : text) rows += c == '\n';
  for (; rows < 24; ++rows) text += "\n";
  return text + status + "\n";
}

class DoorCall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("DOOR.SYS", "Test Caller\r\n1\r\nx\r\n40\r\n");
    writeMenu();
  }
  void writeMenu() { dir.write("MENU.CFG", menu.file()); }

  // The door on the fixed clock (faster by clockSpeed, "x60"), so that
  // every menu of a call shows the same minutes left.
  std::unique_ptr<Door> start(std::vector<std::string> args = {"/D", "/J:MENU.CFG"}, const char* clockSpeed = nullptr,
                              bool withLine = true) {
    DoorOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    if (!harness::faketimeLibrary().empty()) o.fakeTime = harness::fixedClock(clockSpeed);
    fixedMinutes = !o.fakeTime.empty() && clockSpeed == nullptr;
    o.withLine = withLine;
    return std::make_unique<Door>(o);
  }

  // Answers the colour question and waits for the first menu; returns the
  // minutes it shows.
  int toMenu(Door& d, Stream& s, bool color = true) {
    EXPECT_TRUE(d.waitCaller("[Y/N] ")) << esc(d.console());
    d.sendCaller(color ? "Y" : "N");
    EXPECT_TRUE(d.waitCaller("SELECT: ")) << esc(d.caller());
    d.pump(100);
    int minutes = minutesShown(d.caller());
    // 40 in the drop file, two held back. A fast clock may have run on.
    if (fixedMinutes) {
      EXPECT_EQ(minutes, 38);
    }
    EXPECT_TRUE(minutes >= 30 && minutes <= 38) << minutes;
    expect::colorQuestion(s, color);
    expect::menuScreen(s, menu, minutes);
    return minutes;
  }
  // Waits for the menu screen again after the point `from`.
  void waitMenu(Door& d, size_t from) {
    EXPECT_TRUE(d.waitCaller("SELECT: ", 5000, from)) << esc(d.caller().substr(from));
    d.pump(100);
  }

  e2e::TempDir dir;
  expect::Menu menu{"The Test Board",
                    "Text Files",
                    {{"First file", "ONE.TXT"}, {"Second file", "TWO.TXT"}, {"Third file", "THREE.TXT"}}};
  bool fixedMinutes = false;  // on the fixed clock at its own speed
};

// ---- Colour question, menu screen, Q and the closing box -------------------------

TEST_F(DoorCall, WholeCallWithColourAndWithout) {
  for (bool color : {true, false}) {
    SCOPED_TRACE(color ? "Y" : "N");
    auto d = start();
    Stream s;
    int minutes = toMenu(*d, s, color);
    EXPECT_EQ(esc(d->caller()), esc(s.out));

    Screen caller, sysop;
    caller.feed(d->caller());
    EXPECT_EQ(caller.text(), menuText(menu, minutes));
    sysop.feed(d->console());
    EXPECT_EQ(sysop.text(), withStatusLine(menuText(menu, minutes), "Current Player : Test Caller"));
    // Colours on the caller's screen: frame bold magenta, BBS name bold
    // cyan, letters bold yellow, descriptions bold red; plain white without
    // colour. Each colour's reset also clears the black background.
    struct Cell {
      int r, c, fg;
    } cells[] = {{0, 0, 5}, {1, 20, 6}, {6, 3, 3}, {6, 7, 1}, {11, 0, 7}};
    for (auto& cell : cells) {
      auto a = caller.attrAt(cell.r, cell.c);
      EXPECT_EQ(a.bold, color) << cell.r << "," << cell.c;
      EXPECT_EQ(a.fg, color ? cell.fg : 7) << cell.r << "," << cell.c;
      EXPECT_EQ(a.bg, -1) << cell.r << "," << cell.c;
    }

    d->sendCaller("q");
    EXPECT_EQ(d->wait(), 0);
    expect::echo(s, 'Q');
    expect::closingBox(s);
    EXPECT_EQ(esc(d->caller()), esc(s.out));

    Screen end;
    end.feed(d->caller());
    using expect::rep;
    std::string box = u("\xC9" + rep('\xCD', 51) + "\xBB") + "\n" +
                      u("\xBA" + rep(' ', 11) + "- QUELMAR Door Version 1.2 -" + rep(' ', 12) + "\xBA \xBF") + "\n" +
                      u(std::string("\xBA") + expect::CreditLine1 + "\xBA \xB3") + "\n" +
                      u(std::string("\xBA") + expect::CreditLine2 + "\xBA \xB3") + "\n" +
                      u("\xC8" + rep('\xCD', 51) + "\xBC \xB3") + "\n" + u("  \xC0" + rep('\xC4', 51) + "\xD9") + "\n" +
                      "\n" + "Returning To The BBS...\n";
    EXPECT_EQ(end.text(), box);
  }
}

TEST_F(DoorCall, TwentyFiveChoicesAndKeysThatSelectNothing) {
  menu.entries.clear();
  for (int n = 1; n <= 27; ++n)
    menu.entries.push_back(
        {"Choice number " + std::to_string(n) + std::string(n == 3 ? 70 : 0, '.'), n == 25 ? "LAST.TXT" : "NONE.TXT"});
  writeMenu();
  dir.write("LAST.TXT", "Only line\r\n");
  auto d = start();
  Stream s;
  int minutes = toMenu(*d, s);
  EXPECT_EQ(esc(d->caller()), esc(s.out));
  menu.entries.resize(25);  // pairs after the 25th are not read
  Screen caller;
  caller.feed(d->caller());
  // 25 choices make the screen scroll: the last 25 rows stay.
  std::string full = menuText(menu, minutes);
  std::vector<std::string> rows;
  size_t p = 0;
  while (p < full.size()) {
    size_t nl = full.find('\n', p);
    rows.push_back(full.substr(p, nl - p));
    p = nl + 1;
  }
  std::string tail;
  for (size_t i = rows.size() - 25; i < rows.size(); ++i) tail += rows[i] + "\n";
  EXPECT_EQ(caller.text(), tail);

  // A digit, Enter and Escape select nothing and are not echoed.
  size_t before = d->caller().size();
  d->sendCaller("5\r\x1b");
  d->pump(300);
  EXPECT_EQ(esc(d->caller().substr(before)), "");
  d->sendCaller("z");  // entry 25
  ASSERT_TRUE(d->waitCaller("END: ", 5000, before));
  expect::echo(s, 'Z');
  s.cls().ln("Only line");
  expect::endPrompt(s);
  EXPECT_EQ(esc(d->caller()), esc(s.out));
}

// ---- Selection and paging ------------------------------------------------------------

struct PagingCase {
  const char* name;
  int lines;
  const char* moreKeys;  // one key per MORE prompt that appears
  bool expectEnd;
};

class Paging : public DoorCall, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(Paging, ExactBytes) {
  const PagingCase& c = GetParam();
  auto text = expect::numberedLines(c.lines);
  dir.write("TWO.TXT", expect::dosText(text));
  auto d = start();
  Stream s;
  toMenu(*d, s);
  size_t from = d->caller().size();
  d->sendCaller("b");
  expect::echo(s, 'B');
  s.cls();
  const char* key = c.moreKeys;
  int count = 0;
  bool nonstop = false, stop = false;
  for (int i = 0; i < c.lines && !stop; ++i) {
    s.ln(text[static_cast<size_t>(i)]);
    count = nonstop ? 0 : count + 1;
    if (count == 22) {
      expect::morePrompt(s);
      ASSERT_TRUE(d->waitCaller(" to continue?", 5000, from)) << esc(d->caller().substr(from));
      from = d->caller().find(" to continue?", from) + 1;
      ASSERT_NE(*key, 0);
      char k = *key++;
      d->sendCaller(std::string(1, k));
      expect::moreAnswered(s);
      if (k == 's' || k == 'S') stop = true;
      else if (k == 'n' || k == 'N') nonstop = true;
      else count = 0;
    }
  }
  if (c.lines == 0) s.ln("");  // an empty file reads as one empty line
  if (c.expectEnd) {
    expect::endPrompt(s);
    ASSERT_TRUE(d->waitCaller("END: ", 5000, from));
    d->pump(100);
    d->sendCaller("x");
    s.wipe();
  }
  expect::menuScreen(s, menu, minutesShown(d->caller()));
  waitMenu(*d, d->caller().size());
  EXPECT_EQ(esc(d->caller()), esc(s.out));

  Screen caller;
  caller.feed(d->caller());
  EXPECT_EQ(caller.text(), menuText(menu, minutesShown(d->caller())));
  d->sendCaller("Q");
  EXPECT_EQ(d->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Paging,
                         ::testing::Values(PagingCase{"TwentyThreeLinesEnter", 23, "\r", true},
                                           PagingCase{"HundredLinesNonstop", 100, "N", true},
                                           PagingCase{"StopAtFirstPrompt", 100, "s", false},
                                           PagingCase{"TwentyTwoLinesEndOnPromptRow", 22, " ", true},
                                           PagingCase{"EmptyFile", 0, "", true},
                                           PagingCase{"ThreePagesWithEnter", 50, "\r\r", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorCall, TwentyThreeLineFileScreensAtPromptAndEnd) {
  auto text = expect::numberedLines(23);
  dir.write("TWO.TXT", expect::dosText(text));
  auto d = start();
  Stream s;
  toMenu(*d, s);
  size_t from = d->caller().size();
  d->sendCaller("B");
  ASSERT_TRUE(d->waitCaller(" to continue?", 5000, from));
  d->pump(100);
  Screen caller, sysop;
  caller.feed(d->caller());
  sysop.feed(d->console());
  std::string page = "B\n";  // the echo scrolls off: the page starts at the top
  page.clear();
  for (int i = 0; i < 22; ++i) page += text[static_cast<size_t>(i)] + "\n";
  page += "MORE: <S>top, <N>onstop, < ENTER > to continue?\n";
  EXPECT_EQ(caller.text(), page);
  EXPECT_EQ(sysop.text(), withStatusLine(page, "Current Player : Test Caller"));
  d->sendCaller("\r");
  ASSERT_TRUE(d->waitCaller("END: ", 5000, from));
  d->pump(100);
  Screen caller2;
  caller2.feed(d->caller());
  // Line 23 is written over the erased prompt row; the END prompt follows.
  auto rows = caller2.rows();
  EXPECT_EQ(rows[21], "Line 22 of 23");
  EXPECT_EQ(rows[22], "Line 23 of 23");
  EXPECT_EQ(rows[23], "END: <Any KEY To Continue>");
  size_t atEnd = d->caller().size();
  d->sendCaller("Q");  // any key at END
  waitMenu(*d, atEnd);
  d->sendCaller("Q");
  EXPECT_EQ(d->wait(), 0);
}

TEST_F(DoorCall, KeyWhileScrollingStopsTheListingAndIsDropped) {
  dir.write("TWO.TXT", expect::dosText(expect::numberedLines(100)));
  auto d = start();
  Stream s;
  toMenu(*d, s);
  // The second key waits while the first line is handled: that line is
  // written, the listing stops, and the menu's flush drops the key.
  d->sendCaller("bx");
  expect::echo(s, 'B');
  s.cls().ln("Line 1 of 100");
  expect::menuScreen(s, menu, minutesShown(d->caller()));
  waitMenu(*d, d->caller().size() - 1);
  d->pump(300);
  EXPECT_EQ(esc(d->caller()), esc(s.out));
  d->sendCaller("q");
  EXPECT_EQ(d->wait(), 0);
}

TEST_F(DoorCall, MenuFileChangesBetweenPasses) {
  dir.write("ONE.TXT", "x\r\n");
  auto d = start();
  Stream s;
  toMenu(*d, s);
  menu.bbs = "A Renamed Board";
  menu.entries.push_back({"Fourth file", "FOUR.TXT"});
  writeMenu();
  size_t from = d->caller().size();
  d->sendCaller("a");
  ASSERT_TRUE(d->waitCaller("END: ", 5000, from));
  d->sendCaller(" ");
  waitMenu(*d, from);
  Screen caller;
  caller.feed(d->caller());
  EXPECT_EQ(caller.text(), menuText(menu, minutesShown(d->caller())));
  // Now it disappears: the next pass ends the program with exit code 1.
  unlink(dir.file("MENU.CFG").c_str());
  from = d->caller().size();
  d->sendCaller("a");
  ASSERT_TRUE(d->waitCaller("END: ", 5000, from));
  d->sendCaller(" ");
  EXPECT_EQ(d->wait(), 1);
  EXPECT_NE(d->caller().find("MENU.CFG not found! ... Halting! Please Notify The Sysop!\r\n"), std::string::npos);
}

// ---- Not found, usage ---------------------------------------------------------------------

TEST_F(DoorCall, MenuFileNotFoundExitsWithOne) {
  auto d = start({"/D", "/J:NOMENU.CFG"});
  Stream s;
  ASSERT_TRUE(d->waitCaller("[Y/N] "));
  d->sendCaller("Y");
  EXPECT_EQ(d->wait(), 1);
  expect::colorQuestion(s, true);
  s.w("NOMENU.CFG").ln(" not found! ... Halting! Please Notify The Sysop!");
  EXPECT_EQ(esc(d->caller()), esc(s.out));
  Screen sysop;
  sysop.feed(d->console());
  auto rows = sysop.rows();
  EXPECT_EQ(rows[3], "NOMENU.CFG not found! ... Halting! Please Notify The Sysop!") << esc(d->console());
  EXPECT_EQ(rows[4], "Format:");
  EXPECT_EQ(rows[6], "BBS Name [Line Length 50 Characters Maximum]");
  EXPECT_EQ(rows[12], "Etc..............");
  EXPECT_NE(d->console().find("\a\a\aFormat:\r\n\r\nBBS Name"), std::string::npos);
}

TEST_F(DoorCall, ChosenFileNotFoundExitsWithOne) {
  struct Case {
    const char* path;
    void (*prepare)(const e2e::TempDir&);
  } cases[] = {
      {"MISSING.TXT", [](const e2e::TempDir&) {}},
      {"SUBDIR", [](const e2e::TempDir& t) { mkdir(t.file("SUBDIR").c_str(), 0755); }},
      {"", [](const e2e::TempDir&) {}},
      {"LOCKED.TXT",
       [](const e2e::TempDir& t) {
         t.write("LOCKED.TXT", "secret\r\n");
         chmod(t.file("LOCKED.TXT").c_str(), 0);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (std::string(c.path) == "LOCKED.TXT" && geteuid() == 0) continue;  // root reads anything
    menu.entries[1].second = c.path;
    writeMenu();
    c.prepare(dir);
    auto d = start();
    Stream s;
    toMenu(*d, s);
    d->sendCaller("B");
    EXPECT_EQ(d->wait(), 1);
    expect::echo(s, 'B');
    s.set(87, 37).w(c.path).ln(" not found! ... Halting !!!!").ln("RETURNING...");
    EXPECT_EQ(esc(d->caller()), esc(s.out));
    EXPECT_NE(d->console().find("RETURNING...\r\n\a\a\a\r\n"), std::string::npos) << esc(d->console());
  }
}

TEST_F(DoorCall, NoMenuFileNamedIsTheUsageExit) {
  auto d = start({"/D"});
  EXPECT_EQ(d->wait(), 2);
  EXPECT_EQ(esc(d->caller()), "");
  Screen sysop;
  sysop.feed(d->console());
  std::string usage =
      "You Need To Include The CONFIG Filename and Path With The /J:FILENAME.XXX\n"
      "Switch For This Door! Please See The QUELMAR Documentation For More Info!\n"
      "\n"
      "EXAMPLE: QUELMAR /6 /J:D:\\SF\\DOOR\\QUELMAR.CFG\n";
  EXPECT_NE(sysop.text().find(usage), std::string::npos) << sysop.text();
}

// ---- Time-outs, sysop keys ------------------------------------------------------------

TEST_F(DoorCall, SysopKeysAtTheLocalKeyboard) {
  {
    SCOPED_TRACE("F10");
    auto d = start();
    Stream s;
    toMenu(*d, s);
    d->sendConsole("\x1b[21~");
    EXPECT_EQ(d->wait(), 0);
    // The window is set to the whole screen first, which homes the cursor.
    s.w("\x1b[1;1H")
        .cls()
        .ln("The SysOp has terminated this program.")
        .w("Please standby as control returns to the BBS.");
    EXPECT_EQ(esc(d->caller()), esc(s.out));
    Screen sysop;
    sysop.feed(d->console());
    EXPECT_EQ(sysop.row(0), "The SysOp has terminated this program.");
    EXPECT_EQ(sysop.row(1), "Please standby as control returns to the BBS.");
    EXPECT_EQ(sysop.row(24), "Current Player : Test Caller");
  }
  {
    SCOPED_TRACE("F9");
    auto d = start();
    Stream s;
    toMenu(*d, s);
    size_t from = d->caller().size();
    d->sendConsole("\x1b[20~");
    EXPECT_EQ(d->wait(15000), 0);
    std::string noise = d->caller().substr(from);
    ASSERT_GE(noise.size(), 9u);
    ASSERT_LE(noise.size(), 23u);
    EXPECT_EQ(noise.back(), '\a');
    for (size_t i = 0; i + 1 < noise.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(noise[i]);
      EXPECT_TRUE(c >= 33 && c <= 254) << int(c);
    }
  }
}

TEST_F(DoorCall, InactivityBellThenTimeOutUnderAFastClock) {
  if (harness::faketimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed";
  // 60 times faster: the bell comes about a second after the prompt, the
  // time-out one more second later; with /K too, where no look at the
  // carrier comes between the door's looks at the clock.
  for (bool watchCarrier : {true, false}) {
    SCOPED_TRACE(watchCarrier ? "carrier watched" : "/K");
    std::vector<std::string> args = {"/D", "/J:MENU.CFG"};
    if (!watchCarrier) args.push_back("/K");
    auto d = start(args, "x60");
    Stream s;
    toMenu(*d, s);
    auto atMenu = std::chrono::steady_clock::now();
    EXPECT_EQ(d->wait(20000), 0);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - atMenu).count();
    EXPECT_LT(seconds, 6.0);  // 2 s on the fast clock, and room for a busy machine
    // After the prompt: the bell at 60 seconds, then the time-out's bell and
    // line end, and nothing else.
    std::string got = d->caller();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(esc(got.substr(got.size() - 4)), esc("\a\a\r\n"));
    EXPECT_EQ(got.find("\a"), got.size() - 4);
    EXPECT_EQ(got.find("SELECT: " + expect::sgr(87)), got.size() - 4 - 8 - expect::sgr(87).size());
    Screen sysop;
    sysop.feed(d->console());
    EXPECT_EQ(sysop.row(0), "Program timeout.  No input for 2 minutes.");
    EXPECT_EQ(sysop.row(1), "Returning control to BBS.");
  }
}

// ---- Big files, local mode --------------------------------------------------------------

TEST_F(DoorCall, HugeFileIsListedInConstantMemory) {
  // 1 GB, almost all of it a hole: a few pages of text, then one enormous
  // line of NUL bytes (shown as its first 80), then the last lines.
  std::string head = expect::dosText(expect::numberedLines(30));
  std::string tail = "\r\nThe very end\r\n";
  dir.write("TWO.TXT", head);
  {
    FILE* f = fopen(dir.file("TWO.TXT").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const long size = 1L << 30;
    ASSERT_EQ(ftruncate(fileno(f), size - static_cast<long>(tail.size())), 0);
    fseek(f, 0, SEEK_END);
    fwrite(tail.data(), 1, tail.size(), f);
    fclose(f);
  }
  auto d = start();
  Stream s;
  toMenu(*d, s);
  d->sendCaller("b");
  ASSERT_TRUE(d->waitCaller(" to continue?"));
  d->sendCaller("n");
  ASSERT_TRUE(d->waitCaller("END: ", 120000));
  EXPECT_NE(d->caller().find("Line 30 of 30\r\n" + std::string(80, '\0') + "\r\nThe very end\r\n"), std::string::npos);
  d->sendCaller(" ");
  waitMenu(*d, d->caller().size());
  d->sendCaller("q");
  EXPECT_EQ(d->wait(), 0);
  // Max RSS in kilobytes: far below the file's size (sanitizers included).
  EXPECT_LT(d->usage().ru_maxrss, 200 * 1024);
}

TEST_F(DoorCall, LocalModeShowsTheMenuOnTheConsole) {
  auto d = start({"/L", "/N:Local_Sysop", "/J:MENU.CFG"}, nullptr, false);
  ASSERT_TRUE(d->waitConsole("[Y/N] "));
  d->sendConsole("y");
  ASSERT_TRUE(d->waitConsole("SELECT: "));
  d->pump(100);
  Screen sysop;
  sysop.feed(d->console());
  // No status line in local mode.
  EXPECT_EQ(sysop.text(), menuText(menu, minutesShown(d->console())));
  d->sendConsole("q");
  EXPECT_EQ(d->wait(), 0);
  EXPECT_NE(d->console().find("Returning To The BBS..."), std::string::npos);
}

}  // namespace
