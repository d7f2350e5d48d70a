// The built door over real lines: a socketpair handed over as fd:3, a pty
// slave named by path, and a listening socket answered by a real telnet
// client or by a plain connection that sees the telnet bytes as they are,
// and a connection the door makes itself (tcp:). Exact caller bytes, the
// caller's keys, carrier loss, the board's hang-up signals, floods of input;
// and the idle CPU and transmit rate, printed. (A caller who stops reading is
// a case of the fault table, tests/fault/.)
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/expect.h"
#include "harness/door.h"

using expect::Stream;
using Call = harness::Door;
using CallOptions = harness::DoorOptions;
using harness::esc;
using harness::LineKind;
using harness::nowMs;
using harness::sameSettings;

namespace {

int minutesShown(const std::string& s) {
  std::smatch m;
  static const std::regex re("You have (-?[0-9]+) minutes left!");
  if (!std::regex_search(s, m, re)) return -9999;
  return std::stoi(m[1]);
}

bool telnetInstalled() { return ::access("/usr/bin/telnet", X_OK) == 0; }

std::string questionBytes() {
  Stream s;
  s.cls().attr(37).w("Do you want color? [Y/N] ");
  return s.out;
}

class LineCall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("DOOR.SYS", "Test Caller\r\n1\r\nx\r\n40\r\n");
    dir.write("MENU.CFG", menu.file());
  }

  std::unique_ptr<Call> start(LineKind kind, std::vector<std::string> args = {"/D", "/J:MENU.CFG"}) {
    CallOptions o;
    o.line = kind;
    o.args = std::move(args);
    o.cwd = dir.path();
    // The fixed clock: every menu of a call shows the same minutes left.
    if (!harness::faketimeLibrary().empty()) o.fakeTime = harness::fixedClock();
    auto c = std::make_unique<Call>(o);
    if (kind == LineKind::Tcp) {
      EXPECT_TRUE(c->connectTcp()) << esc(c->console());
    }
    if (kind == LineKind::Connect) {
      EXPECT_TRUE(c->acceptDoor()) << esc(c->console());
    }
    return c;
  }

  // What the caller receives before the door's first screen: the telnet
  // offers (WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL and DO BINARY).
  static std::string lineIntro(LineKind kind) {
    if (kind != LineKind::Tcp && kind != LineKind::Connect) return "";
    return std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12);
  }

  // Answers the colour question with Y and waits for the menu; the exact
  // bytes so far are checked. Returns the minutes shown.
  int toMenu(Call& c, Stream& s, LineKind kind = LineKind::Socket) {
    EXPECT_TRUE(c.waitCaller("[Y/N] ")) << esc(c.console());
    EXPECT_EQ(esc(c.caller()), esc(lineIntro(kind) + questionBytes()));
    s.out = lineIntro(kind);
    c.sendCaller("Y");
    EXPECT_TRUE(c.waitCaller("SELECT: ")) << esc(c.caller());
    c.pump(100);
    int minutes = minutesShown(c.caller());
    // 40 in the drop file, two held back.
    if (!harness::faketimeLibrary().empty()) {
      EXPECT_EQ(minutes, 38);
    }
    EXPECT_TRUE(minutes == 38 || minutes == 37) << minutes;
    expect::colorQuestion(s, true);
    expect::menuScreen(s, menu, minutes);
    EXPECT_EQ(esc(c.caller()), esc(s.out));
    return minutes;
  }

  harness::TempDir dir;
  expect::Menu menu{"The Test Board", "Text Files", {{"Sixty lines", "SIXTY.TXT"}, {"Long file", "LONG.TXT"}}};
};

class EachLine : public LineCall, public ::testing::WithParamInterface<LineKind> {};

// ---- Exact bytes, keys, carrier loss ---------------------------------------------------

TEST_P(EachLine, ExactBytesKeysAndCarrierLoss) {
  auto c = start(GetParam());
  Stream s;
  toMenu(*c, s, GetParam());
  // The caller hangs up while the door waits at the menu.
  c->hangUpLine();
  EXPECT_EQ(c->wait(), 0);
  harness::Screen sysop;
  sysop.feed(c->console());
  EXPECT_EQ(sysop.row(0), "Program timeout.  Carrier Dropped.") << sysop.text();
  EXPECT_EQ(sysop.row(1), "Returning control to BBS.");
  // (A pty whose master has closed is hung up: its settings cannot be read
  // any more, so only the console's are compared here.)
  EXPECT_TRUE(sameSettings(c->consoleSettings(), c->consoleAtStart()));
}

TEST_P(EachLine, CarrierLostWhileDrawing) {
  // The caller answers and hangs up at once: the door is still writing the
  // answer and the menu when the line goes.
  auto c = start(GetParam());
  ASSERT_TRUE(c->waitCaller("[Y/N] ")) << esc(c->console());
  c->sendCaller("Y");
  c->hangUpLine();
  EXPECT_EQ(c->wait(), 0);
  harness::Screen sysop;
  sysop.feed(c->console());
  EXPECT_EQ(sysop.row(0), "Program timeout.  Carrier Dropped.") << sysop.text();
}

TEST_P(EachLine, CarrierLostDuringANonstopListing) {
  dir.write("LONG.TXT", expect::dosText(expect::numberedLines(20000)));
  auto c = start(GetParam());
  Stream s;
  toMenu(*c, s, GetParam());
  c->sendCaller("b");
  ASSERT_TRUE(c->waitCaller(" to continue?"));
  size_t from = c->caller().size();
  c->sendCaller("n");
  // The caller reads a little past line 100 and no further, so the line
  // holds the door back and it is still listing when the caller hangs up
  // (read at full speed, the whole listing can be through in a few ms).
  const size_t readLimit = from + 32 * 1024;
  for (int64_t end = nowMs() + 5000; c->caller().find("Line 100 of 20000", from) == std::string::npos && nowMs() < end;)
    c->pump(10, readLimit);
  ASSERT_NE(c->caller().find("Line 100 of 20000", from), std::string::npos) << esc(c->caller().substr(from));
  c->hangUpLine();
  EXPECT_EQ(c->wait(5000), 0);
  harness::Screen sysop;
  sysop.feed(c->console());
  EXPECT_EQ(sysop.row(0), "Program timeout.  Carrier Dropped.") << sysop.text();
  EXPECT_EQ(c->console().find("Line 20000 of 20000"), std::string::npos) << "the rest is not sent nowhere";
}

// ---- The board's hang-up signals --------------------------------------------------------

TEST_P(EachLine, HangUpSignalsEndAWaitingDoorWithinASecond) {
  struct Case {
    int sig;
    bool carrierCheck;  // false: /K, the door does not watch the carrier
    bool atMenu;        // false: while the colour question waits
    int64_t maxMs;
  };
  // With /K the door cannot notice the line going: the machine ends it after
  // its one second of grace.
  const Case cases[] = {{SIGHUP, true, false, 1000}, {SIGTERM, true, true, 1000}, {SIGHUP, false, true, 2000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(strsignal(k.sig)) + (k.carrierCheck ? "" : " /K") + (k.atMenu ? " at the menu" : ""));
    std::vector<std::string> args = {"/D", "/J:MENU.CFG"};
    if (!k.carrierCheck) args.push_back("/K");
    auto c = start(GetParam(), args);
    if (k.atMenu) {
      Stream s;
      toMenu(*c, s, GetParam());
    } else {
      ASSERT_TRUE(c->waitCaller("[Y/N] "));
    }
    c->pump(100);  // the door is in its key wait
    ASSERT_FALSE(sameSettings(c->consoleSettings(), c->consoleAtStart())) << "the console is raw";
    int64_t t0 = nowMs();
    ::kill(c->pid(), k.sig);
    EXPECT_EQ(c->wait(5000), 0);
    int64_t ms = c->endedAtMs() - t0;
    std::printf("[ measure ] %s%s: exit after %lld ms\n", strsignal(k.sig), k.carrierCheck ? "" : " with /K",
                static_cast<long long>(ms));
    EXPECT_LT(ms, k.maxMs);
    EXPECT_TRUE(sameSettings(c->consoleSettings(), c->consoleAtStart())) << "console settings restored";
    if (GetParam() == LineKind::Pty) {
      EXPECT_TRUE(sameSettings(c->lineSettings(), c->lineAtStart())) << "line settings restored";
    }
    if (k.carrierCheck) {
      harness::Screen sysop;
      sysop.feed(c->console());
      EXPECT_EQ(sysop.row(0), "Program timeout.  Carrier Dropped.") << sysop.text();
    }
  }
}

TEST_F(LineCall, HangUpSignalWhileListeningForACaller) {
  // The door waits on its listening socket before any caller has come.
  auto c = start(LineKind::Telnet);
  ASSERT_TRUE(c->waitConsole("waiting for a caller on")) << esc(c->console());
  c->pump(100);
  int64_t t0 = nowMs();
  ::kill(c->pid(), SIGHUP);
  EXPECT_EQ(c->wait(5000), 0);
  EXPECT_LT(c->endedAtMs() - t0, 1000);
  EXPECT_TRUE(sameSettings(c->consoleSettings(), c->consoleAtStart()));
  harness::Screen sysop;
  sysop.feed(c->console());
  EXPECT_EQ(sysop.row(0), "Program timeout.  Carrier Dropped.") << sysop.text();
}

// ---- Where the line meets the network and the process's owner ----------------------

// listen: without a host takes callers on the loopback address only: the
// door is reached from this machine (a board, a tunnel), not the network.
TEST_F(LineCall, ListenWithoutAHostTakesCallersOnLoopbackOnly) {
  CallOptions o;
  o.line = LineKind::External;
  o.port = harness::freePort();
  o.com1 = "listen:" + std::to_string(o.port);
  o.args = {"/D", "/J:MENU.CFG"};
  o.cwd = dir.path();
  Call c(o);
  for (int64_t end = nowMs() + 5000; !harness::listeningOn(o.port) && nowMs() < end;) c.pump(10);
  // Every listening socket on the port, as /proc/net shows its address
  // (the door closes it once its one caller has come).
  std::vector<std::string> addresses;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
      char local[64];
      unsigned state = 0;
      if (std::sscanf(line.c_str(), "%*s %63s %*s %x", local, &state) != 2 || state != 0x0A) continue;
      std::string l = local;
      if (std::strtol(l.substr(l.rfind(':') + 1).c_str(), nullptr, 16) == o.port)
        addresses.push_back(l.substr(0, l.rfind(':')));
    }
  }
  ASSERT_FALSE(addresses.empty()) << "the door's listening socket was not found";
  for (const std::string& a : addresses) EXPECT_EQ(a, "0100007F") << "bound to " << a << ", not 127.0.0.1";
  ASSERT_TRUE(c.connectTcp()) << esc(c.console());
  ASSERT_TRUE(c.waitCaller("[Y/N] ")) << esc(c.console());
  c.hangUpLine();
  EXPECT_EQ(c.wait(), 0);
}

// A caller's TCP connection that is half closed or reset is a lost carrier:
// the door ends at once, as on a hang-up.
TEST_F(LineCall, HalfCloseAndResetAreCarrierLoss) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "half close");
    auto c = start(LineKind::Tcp);
    Stream s;
    toMenu(*c, s, LineKind::Tcp);
    int64_t t0 = nowMs();
    if (reset) c->resetLine();
    else c->halfCloseLine();
    EXPECT_EQ(c->wait(5000), 0);
    EXPECT_LT(c->endedAtMs() - t0, 1000);
    harness::Screen sysop;
    sysop.feed(c->console());
    EXPECT_EQ(sysop.row(0), "Program timeout.  Carrier Dropped.") << sysop.text();
  }
}

// The board's owner stops the door (SIGSTOP, Ctrl-Z in a shell) and lets it
// go on: the call goes on where it was, with nothing sent meanwhile.
TEST_F(LineCall, StoppedAndContinuedTheCallGoesOn) {
  auto c = start(LineKind::Socket);
  Stream s;
  toMenu(*c, s);
  size_t from = c->caller().size();
  ::kill(c->pid(), SIGSTOP);
  c->pump(2000);
  ::kill(c->pid(), SIGCONT);
  c->pump(500);
  EXPECT_EQ(esc(c->caller().substr(from)), "");
  c->sendCaller("q");
  EXPECT_TRUE(c->waitCaller("Returning To The BBS...", 3000, from)) << esc(c->caller().substr(from));
  EXPECT_EQ(c->wait(), 0);
}

// ---- A flood from the caller ------------------------------------------------------------

TEST_P(EachLine, FloodOfInputLeavesTheDoorAnswering) {
  auto c = start(GetParam());
  ASSERT_TRUE(c->waitCaller("[Y/N] "));
  // 10 000 bytes at once, none of them an answer or a menu letter. On a
  // pty the line is raw, so control characters are bytes like any other.
  std::string flood;
  for (int i = 0; flood.size() < 10000; ++i) {
    char b = static_cast<char>(i * 7 % 256);
    if (std::string("yYnNaAbBqQ").find(b) != std::string::npos) continue;
    flood += b;
    if (b == '\xFF' && !lineIntro(GetParam()).empty()) flood += b;  // a telnet client doubles it
  }
  c->sendCaller(flood);
  c->pump(200);
  int64_t t0 = nowMs();
  c->sendCaller("Y");
  // The door works through what it holds at once: a full receive ring is
  // no reason to wait for the clock between keys.
  bool answered = c->waitCaller("SELECT: ", 3000);
  std::printf("[ measure ] after a flood of %zu bytes: answer 200 ms later taken in %lld ms\n", flood.size(),
              static_cast<long long>(nowMs() - t0));
  ASSERT_TRUE(answered) << esc(c->caller().substr(0, 400));
  c->pump(100);
  Stream s;
  s.out = lineIntro(GetParam());
  expect::colorQuestion(s, true);
  expect::menuScreen(s, menu, minutesShown(c->caller()));
  EXPECT_EQ(esc(c->caller()), esc(s.out)) << "nothing of the flood is echoed";

  // Again at the menu, then Q still ends the call.
  size_t from = c->caller().size();
  c->sendCaller(flood);
  c->pump(200);
  c->sendCaller("q");
  ASSERT_TRUE(c->waitCaller("Returning To The BBS...", 3000, from));
  EXPECT_EQ(c->wait(), 0);
}

// A flood that goes on: the door takes what it can, its memory stays
// bounded, and once the flood stops Q still ends the call.
TEST_F(LineCall, SustainedFloodKeepsMemoryBoundedAndTheCallEnds) {
  auto c = start(LineKind::Socket);
  Stream s;
  toMenu(*c, s);
  const std::string chunk(65536, '5');  // keys the menu ignores
  size_t sent = 0;
  long peakKb = 0;
  for (int64_t end = nowMs() + 1500; nowMs() < end;) {
    sent += c->tryCaller(chunk);
    c->pump(1);
    std::ifstream st("/proc/" + std::to_string(c->pid()) + "/status");
    for (std::string line; std::getline(st, line);)
      if (line.rfind("VmRSS:", 0) == 0) peakKb = std::max(peakKb, std::stol(line.substr(6)));
  }
  // The flood drains; then Q, again until the door takes it (a full
  // receive ring drops bytes by design).
  size_t from = c->caller().size();
  int64_t t0 = nowMs();
  for (int64_t end = t0 + 20000;
       nowMs() < end && c->caller().find("Returning To The BBS...\r\n", from) == std::string::npos;) {
    c->tryCaller("q");
    c->pump(200);
  }
  EXPECT_GE(sent, 200000u) << "flood bytes the line took";
  EXPECT_LE(peakKb, 200 * 1024) << "kB resident under the flood";
  EXPECT_NE(c->caller().find("Returning To The BBS...\r\n", from), std::string::npos);
  EXPECT_EQ(c->wait(), 0);
  EXPECT_LT(c->endedAtMs() - t0, 20000);
  EXPECT_TRUE(c->terminalRestored());
  EXPECT_TRUE(c->lineReleased());
  EXPECT_TRUE(c->nothingLeft());
}

INSTANTIATE_TEST_SUITE_P(Lines, EachLine,
                         ::testing::Values(LineKind::Socket, LineKind::Pty, LineKind::Tcp, LineKind::Connect),
                         [](const auto& info) { return std::string(harness::lineName(info.param)); });

// ---- A real telnet client ---------------------------------------------------------------

TEST_F(LineCall, TelnetClientIsInCharacterModeWithoutLocalEcho) {
  if (!telnetInstalled()) GTEST_SKIP() << "telnet is not installed";
  dir.write("SIXTY.TXT", expect::dosText(expect::numberedLines(60)));
  // The drop file found through a drive letter, as a board names it.
  CallOptions o;
  o.line = LineKind::Telnet;
  o.args = {"/D:X:\\", "/J:X:\\MENU.CFG"};
  o.cwd = dir.path();
  o.env = {"QUELMAR_DRIVE_X=" + dir.path()};
  auto c = std::make_unique<Call>(o);
  ASSERT_TRUE(c->connectTelnet()) << esc(c->console());
  ASSERT_TRUE(c->waitCaller("[Y/N] ")) << esc(c->caller());
  c->pump(300);  // negotiation settles
  // One key, no Enter: in line mode the client would hold it back, and with
  // its own echo on it would show the Y before the door's answer.
  size_t from = c->caller().size();
  c->sendCaller("Y");
  ASSERT_TRUE(c->waitCaller("SELECT: ", 5000, from)) << esc(c->caller());
  c->pump(200);
  {
    // Right after the prompt comes the door's answer: the client echoed
    // nothing of its own.
    std::string answer = expect::sgr(84) + "Yes\r";
    EXPECT_EQ(esc(c->caller().substr(from, answer.size())), esc(answer));
    harness::Screen screen;
    size_t menuClear = c->caller().find("\x1b[2J", from);
    ASSERT_NE(menuClear, std::string::npos);
    screen.feed(c->caller().substr(0, menuClear));
    auto rows = screen.rows();
    EXPECT_EQ(rows[0], "Do you want color? [Y/N] Yes") << screen.text();
    EXPECT_EQ(rows[2], "Thank you.  Please enjoy the game.");
  }
  from = c->caller().size();
  c->sendCaller("a");
  ASSERT_TRUE(c->waitCaller(" to continue?", 5000, from)) << esc(c->caller().substr(from));
  c->pump(200);
  std::string firstPage = c->caller().substr(from);
  EXPECT_NE(firstPage.find("Line 22 of 60"), std::string::npos);
  EXPECT_EQ(firstPage.find("Line 23 of 60"), std::string::npos);
  // The client's screen shows no echo of the letter: the door's own echo
  // "A" scrolled away with the clear; the page starts at the top.
  {
    harness::Screen screen;
    screen.feed(c->caller());
    EXPECT_EQ(screen.row(0), "Line 1 of 60") << screen.text();
    EXPECT_EQ(screen.row(22), "MORE: <S>top, <N>onstop, < ENTER > to continue?");
  }

  // Enter at the MORE prompt: exactly one more page.
  from = c->caller().size();
  c->sendCaller("\r");
  ASSERT_TRUE(c->waitCaller(" to continue?", 5000, from)) << esc(c->caller().substr(from));
  c->pump(500);  // a second key (the LF of CR LF) would bring a third page now
  std::string second = c->caller().substr(from);
  int lines = 0;
  for (int k = 1; k <= 60; ++k)
    if (second.find("Line " + std::to_string(k) + " of 60\r") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 22) << esc(second);
  EXPECT_NE(second.find("Line 23 of 60"), std::string::npos);
  EXPECT_NE(second.find("Line 44 of 60"), std::string::npos);
  EXPECT_EQ(second.find("Line 45 of 60"), std::string::npos);
  EXPECT_EQ(second.find(" to continue?"), second.rfind(" to continue?")) << "one prompt only";
  {
    // The new page scrolls up from the erased prompt row.
    harness::Screen screen;
    screen.feed(c->caller());
    auto rows = screen.rows();
    EXPECT_EQ(rows[1], "Line 22 of 60") << screen.text();
    EXPECT_EQ(rows[2], "Line 23 of 60");
    EXPECT_EQ(rows[23], "Line 44 of 60");
    EXPECT_EQ(rows[24], "MORE: <S>top, <N>onstop, < ENTER > to continue?");
  }

  // Stop, back at the menu, Q ends the call and the client sees the end.
  from = c->caller().size();
  c->sendCaller("s");
  ASSERT_TRUE(c->waitCaller("SELECT: ", 5000, from));
  c->sendCaller("q");
  ASSERT_TRUE(c->waitCaller("Returning To The BBS...", 5000, from));
  EXPECT_EQ(c->wait(), 0);
  EXPECT_NE(c->caller().find("Connection closed by foreign host."), std::string::npos) << esc(c->caller().substr(from));
}

// ---- Figures: idle CPU and transmit rate -------------------------------------------------

TEST_F(LineCall, IdleKeyWaitUsesLittleCpu) {
  auto c = start(LineKind::Socket);
  ASSERT_TRUE(c->waitCaller("[Y/N] "));
  c->pump(200);
  long before = c->cpuTicks();
  int64_t t0 = nowMs();
  c->pump(3000);
  long used = c->cpuTicks() - before;
  double wall = (nowMs() - t0) / 1000.0;
  double cpu = static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("[ measure ] idle key wait: %.3f s CPU in %.2f s (%.1f%%)\n", cpu, wall, 100.0 * cpu / wall);
  // A busy poll would take the whole CPU; the wait blocks between ticks.
  EXPECT_LT(cpu, 0.2 * wall);
  c->sendCaller("N");
  ASSERT_TRUE(c->waitCaller("SELECT: "));
  c->sendCaller("Q");
  EXPECT_EQ(c->wait(), 0);
}

TEST_F(LineCall, LongTransmitRateToASocketReader) {
  auto text = expect::numberedLines(25000);
  std::string file = expect::dosText(text);
  dir.write("LONG.TXT", file);
  auto c = start(LineKind::Socket);
  Stream s;
  toMenu(*c, s);
  c->sendCaller("b");
  ASSERT_TRUE(c->waitCaller(" to continue?"));
  size_t from = c->caller().size();
  int64_t t0 = nowMs();
  c->sendCaller("n");
  ASSERT_TRUE(c->waitCaller("END: ", 120000, from));
  double seconds = (nowMs() - t0) / 1000.0;
  size_t bytes = c->caller().size() - from;
  std::printf("[ measure ] long transmit: %zu bytes in %.2f s, %.0f bytes/s\n", bytes, seconds, bytes / seconds);
  // Every line arrived, in order, as written.
  EXPECT_NE(c->caller().find(text[22] + "\r\n" + text[23] + "\r\n", from), std::string::npos);
  EXPECT_NE(c->caller().find(text[24998] + "\r\n" + text[24999] + "\r\n", from), std::string::npos);
  std::vector<std::string> firstPage(text.begin(), text.begin() + 22);
  EXPECT_GT(bytes, file.size() - expect::dosText(firstPage).size());
  from = c->caller().size();
  c->sendCaller(" ");
  ASSERT_TRUE(c->waitCaller("SELECT: ", 5000, from));
  c->sendCaller("q");
  EXPECT_EQ(c->wait(), 0);
}

}  // namespace
