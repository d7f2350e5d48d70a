// When the built door's output leaves. How far a nonstop listing runs on
// after the caller's key, over each wiring: the bytes the door has written
// that the caller has not yet received stay few, so a key stops the text
// within a bound, for a caller who reads as fast as it can and for one who
// reads 4 KiB every 20 ms through an 8 KiB receive buffer (bounds in bytes,
// so a loaded machine only makes the test slower). And the order of the two
// copies of a screen: the caller's write leaves before the console's.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness/door.h"

using harness::esc;
using harness::LineKind;
using harness::nowMs;

namespace {

constexpr size_t FastBound = 16 * 1024;
constexpr size_t SlowBound = 32 * 1024;

struct Case {
  const char* name;
  const char* wiring;  // QUELMAR_COM1 after "fd:3" on a TCP pair; nullptr: a pty line
  bool slow;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class InFlight : public ::testing::TestWithParam<Case> {};

// 79 characters and CR LF a line: no line holds the menu's clear.
std::string listing(int lines) {
  std::string s;
  s.reserve(static_cast<size_t>(lines) * 81);
  for (int i = 0; i < lines; ++i) {
    char head[16];
    std::snprintf(head, sizeof head, "%08d ", i);
    std::string l = head;
    while (l.size() < 79) l += static_cast<char>('a' + (l.size() + static_cast<size_t>(i)) % 26);
    s += l + "\r\n";
  }
  return s;
}

// The drop file and a menu of one long file.
void writeBoard(const harness::TempDir& dir) {
  dir.write("DOOR.SYS", "Test Caller\r\n1\r\nx\r\n40\r\n");
  dir.write("MENU.CFG", "The Test Board\r\nText Files\r\nLong file\r\nLONG.TXT\r\n");
}

// The colour question answered, the long file chosen, its first MORE prompt shown.
void toFirstMore(harness::Door& d) {
  ASSERT_TRUE(d.waitCaller("[Y/N] ", 10000)) << esc(d.console());
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: ", 10000)) << esc(d.caller());
  d.sendCaller("A");
  ASSERT_TRUE(d.waitCaller(" to continue?", 10000)) << esc(d.caller());
}

TEST_P(InFlight, AKeyStopsTheListingWithinTheBound) {
  const Case& k = GetParam();
  harness::TempDir dir;
  writeBoard(dir);
  dir.write("LONG.TXT", listing(50000));  // 4 MB
  harness::DoorOptions o;
  o.args = {"/D", "/J:MENU.CFG"};
  o.cwd = dir.path();
  if (k.wiring) {
    int fds[2];
    harness::loopbackPair(fds);
    if (k.slow) {
      int bytes = 8 * 1024;
      ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes), 0);
    }
    o.line = LineKind::Inherited;
    o.lineTestFd = fds[0];
    o.lineFd = fds[1];
    o.com1 = std::string("fd:3") + k.wiring;
  } else {
    o.line = LineKind::Pty;
  }
  harness::Door d(o);
  toFirstMore(d);
  if (::testing::Test::HasFatalFailure()) return;
  size_t from = d.caller().size();
  d.sendCaller("N");
  // The key comes once the caller has a good part of the listing: the
  // buffers on the way have filled by then.
  size_t keyAfter = from + (k.slow ? 256 * 1024 : 1024 * 1024);
  auto read = [&] {
    if (k.slow) d.pump(20, d.caller().size() + 4096);
    else d.pump(5);
  };
  for (int64_t end = nowMs() + 60000; d.caller().size() < keyAfter && nowMs() < end;) read();
  ASSERT_GE(d.caller().size(), keyAfter) << "the listing did not come";
  size_t atKey = d.caller().size();
  d.sendCaller("x");
  size_t clear = std::string::npos;
  for (int64_t end = nowMs() + 60000; nowMs() < end;) {
    clear = d.caller().find("\x1b[2J", atKey);
    if (clear != std::string::npos) break;
    read();
  }
  ASSERT_NE(clear, std::string::npos) << "no menu after the key";
  size_t after = clear - atKey;
  std::printf("[ measure ] %s: %zu bytes after the key\n", k.name, after);
  EXPECT_LE(after, k.slow ? SlowBound : FastBound);
  // The listing stopped well before its end, and the door goes on.
  EXPECT_EQ(d.caller().find("00049999 "), std::string::npos);
  ASSERT_TRUE(d.waitCaller("SELECT: ", 10000, clear)) << esc(d.caller().substr(clear));
  d.sendCaller("Q");
  EXPECT_EQ(d.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, InFlight,
    ::testing::Values(Case{"raw", "", false}, Case{"raw_slow", "", true}, Case{"telnet", ",telnet", false},
                      Case{"telnet_slow", ",telnet", true}, Case{"utf8", ",utf8", false},
                      Case{"utf8_slow", ",utf8", true}, Case{"telnet_utf8_slow", ",telnet,utf8", true},
                      Case{"pty", nullptr, false}, Case{"pty_slow", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The last listing line in a stream (its number), or -1.
int lastListed(const std::string& s) {
  for (size_t end = s.size(); end > 0;) {
    size_t at = s.rfind("\r\n", end - 1);
    size_t start = at == std::string::npos ? 0 : at + 2;
    if (end - start >= 9 && s[start + 8] == ' ' &&
        s.find_first_not_of("0123456789", start) == start + 8)
      return std::stoi(s.substr(start, 8));
    if (at == std::string::npos || at == 0) break;
    end = at;
  }
  return -1;
}

// A caller who stops reading in a nonstop listing: the door gives up a
// minute later (a fast clock), and the sysop's screen then shows little
// more of the listing than the caller got (what the caller's own socket
// holds at the end counts as got; what the door's kernel still holds does
// not: a caller who never reads again never gets it).
TEST(InFlightAtTheStall, TheConsoleIsLittleAheadOfTheCaller) {
  if (harness::faketimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed";
  harness::TempDir dir;
  writeBoard(dir);
  dir.write("LONG.TXT", listing(50000));
  int fds[2];
  harness::loopbackPair(fds);
  int caller = fds[0];
  harness::DoorOptions o;
  o.args = {"/D", "/J:MENU.CFG"};
  o.cwd = dir.path();
  o.fakeTime = harness::fixedClock("x40");
  o.line = LineKind::Inherited;
  o.lineTestFd = fds[0];
  o.lineFd = fds[1];
  harness::Door d(o);
  toFirstMore(d);
  if (::testing::Test::HasFatalFailure()) return;
  size_t from = d.caller().size();
  d.sendCaller("N");
  for (int64_t end = nowMs() + 20000; d.caller().size() < from + 256 * 1024 && nowMs() < end;) d.pump(5);
  d.stopReadingCaller();
  EXPECT_EQ(d.wait(30000), 0);
  std::string got = d.caller();
  int held = 0;
  ASSERT_EQ(::ioctl(caller, FIONREAD, &held), 0);
  std::string rest(static_cast<size_t>(held), '\0');
  ASSERT_EQ(::recv(caller, rest.data(), rest.size(), MSG_DONTWAIT), held);
  got += rest;
  harness::Screen sysop;
  sysop.feed(d.console());
  EXPECT_EQ(sysop.row(0), "Program timeout.  No input for 2 minutes.") << sysop.text();
  int onConsole = lastListed(d.console()), toCaller = lastListed(got);
  ASSERT_GT(toCaller, 0);
  size_t ahead = static_cast<size_t>(onConsole - toCaller) * 81;
  std::printf("[ measure ] the console at the stall exit: %zu bytes ahead of the caller\n", ahead);
  EXPECT_LE(ahead, FastBound);
}

// ---- The caller first -------------------------------------------------------------------

// The door's writes in the order strace saw them: descriptor and bytes written.
struct Write {
  int fd;
  size_t bytes;
};

std::vector<Write> tracedWrites(const std::string& path) {
  std::vector<Write> w;
  std::ifstream in(path);
  static const std::regex call(R"(^(write|writev|send|sendto|sendmsg)\((\d+),.*= (\d+)$)");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, call)) w.push_back({std::stoi(m[2]), std::stoul(m[3])});
  }
  return w;
}

// The index among the writes of the one that carried byte `offset` of fd's stream.
size_t writeCarrying(const std::vector<Write>& w, int fd, size_t offset) {
  size_t seen = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i].fd != fd) continue;
    seen += w[i].bytes;
    if (seen > offset) return i;
  }
  return SIZE_MAX;
}

TEST(CallerFirst, TheCallersCopyLeavesBeforeTheConsoles) {
  if (harness::findProgram("strace").empty()) GTEST_SKIP() << "strace is not installed";
  harness::TempDir dir;
  writeBoard(dir);
  dir.write("LONG.TXT", listing(100));
  std::string trace = dir.file("writes.trace");
  harness::DoorOptions o;
  o.args = {"/D", "/J:MENU.CFG"};
  o.cwd = dir.path();
  o.wrapper = {"strace", "-qq", "-s", "0", "-e", "trace=write,writev,send,sendto,sendmsg", "-o", trace};
  harness::Door d(o);
  ASSERT_TRUE(d.waitCaller("[Y/N] ", 10000)) << esc(d.console());
  ASSERT_TRUE(d.waitConsole("[Y/N] ", 10000)) << esc(d.console());
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: ", 10000)) << esc(d.caller());
  ASSERT_TRUE(d.waitConsole("SELECT: ", 10000)) << esc(d.console());
  d.sendCaller("A");
  ASSERT_TRUE(d.waitCaller(" to continue?", 10000)) << esc(d.caller());
  ASSERT_TRUE(d.waitConsole(" to continue?", 10000)) << esc(d.console());
  d.sendCaller("S");  // stops the listing
  ASSERT_TRUE(d.waitCaller("SELECT: ", 10000, d.caller().rfind("continue?")));
  d.sendCaller("Q");
  d.wait();  // (a sanitizer's leak check may fail under strace: the order is what counts)
  std::vector<Write> w = tracedWrites(trace);
  // The line is descriptor 3; the console the one that wrote most of what
  // the sysop's terminal shows (the door writes it through a descriptor of
  // its own; a sanitizer's report at the exit comes on descriptor 2).
  std::map<int, size_t> bytes;
  for (const Write& x : w) bytes[x.fd] += x.bytes;
  ASSERT_EQ(bytes[3], d.caller().size()) << "the trace holds every write to the line";
  int consoleFd = -1;
  for (auto [fd, n] : bytes)
    if (fd != 3 && fd != 2 && n <= d.console().size() && (consoleFd < 0 || n > bytes[consoleFd])) consoleFd = fd;
  ASSERT_NE(consoleFd, -1) << "and the writes to the console";
  for (const char* prompt : {"Do you want color? [Y/N] ", "SELECT: ", " to continue?"}) {
    size_t atLine = writeCarrying(w, 3, d.caller().find(prompt));
    size_t atConsole = writeCarrying(w, consoleFd, d.console().find(prompt));
    ASSERT_NE(atLine, SIZE_MAX) << prompt;
    ASSERT_NE(atConsole, SIZE_MAX) << prompt;
    EXPECT_LT(atLine, atConsole) << prompt;
  }
}

}  // namespace
