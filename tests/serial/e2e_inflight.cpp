// How far a nonstop listing runs on after the caller's key, on the built
// door over each wiring: the bytes the door has written that the caller has
// not yet received stay few, so a key stops the text within a bound, for a
// caller who reads as fast as it can and for one who reads 4 KiB every
// 20 ms through an 8 KiB receive buffer. Bounds in bytes, so a loaded
// machine only makes the test slower.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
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

TEST_P(InFlight, AKeyStopsTheListingWithinTheBound) {
  const Case& k = GetParam();
  harness::TempDir dir;
  dir.write("DOOR.SYS", "Test Caller\r\n1\r\nx\r\n40\r\n");
  dir.write("MENU.CFG", "The Test Board\r\nText Files\r\nLong file\r\nLONG.TXT\r\n");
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
  ASSERT_TRUE(d.waitCaller("[Y/N] ", 10000)) << esc(d.console());
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: ", 10000)) << esc(d.caller());
  d.sendCaller("A");
  ASSERT_TRUE(d.waitCaller(" to continue?", 10000)) << esc(d.caller());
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

}  // namespace
