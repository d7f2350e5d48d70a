// The call's trace (QUELMAR_TRACE) on the built program: every event a
// line a sysop can read, the line's bytes both ways as the caller and the
// door exchanged them, a replay of the caller's side that gets the same
// door bytes, signals, a trace that cannot be opened, and a trace file that
// takes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/door.h"
#include "harness/screen.h"

namespace {

using harness::Door;
using harness::DoorOptions;

using harness::readFile;

// The quoted rendering of a byte row, read back.
std::string unquote(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'e': out += '\x1b'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'a': out += '\a'; break;
      case 'x':
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: out += c;
    }
  }
  return out;
}

struct LineEvent {
  bool fromCaller;
  std::string bytes;
};

// A trace read back; every line is checked for its form on the way.
struct Trace {
  std::vector<LineEvent> line;  // COM1's rows, in order
  std::string fromCaller, toCaller;
  std::vector<std::string> other;  // the other events, without their time
};

Trace readTrace(const std::string& text) {
  static const std::regex event(R"((\d+)\.(\d{6}) (.*))");
  static const std::regex bytes(R"re(COM1 (<<|>>)((?: [0-9a-f]{2})+)  "(.*)")re");
  static const std::regex known(
      R"(wait \d+ ms: (woken|timed out|interrupted)|signal SIG[A-Z]+|COM1 gone: .+|end|lost \d+ events: .*)");
  Trace t;
  EXPECT_TRUE(text.ends_with("\n")) << "the trace ends inside a line";
  std::istringstream in(text);
  double last = 0;
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("#")) continue;
    std::smatch m;
    if (!std::regex_match(l, m, event)) {
      ADD_FAILURE() << "not a trace event: " << harness::esc(l);
      continue;
    }
    double at = std::stod(m[1].str() + "." + m[2].str());
    EXPECT_GE(at, last) << l;
    last = at;
    std::string what = m[3];
    if (std::regex_match(what, m, bytes)) {
      LineEvent e{m[1] == "<<", {}};
      std::istringstream hex(m[2]);
      for (std::string h; hex >> h;) e.bytes += static_cast<char>(std::stoi(h, nullptr, 16));
      EXPECT_EQ(unquote(m[3]), e.bytes) << "the rendering of " << l;
      (e.fromCaller ? t.fromCaller : t.toCaller) += e.bytes;
      t.line.push_back(e);
    } else if (std::regex_match(what, known)) {
      t.other.push_back(what);
    } else {
      ADD_FAILURE() << "not a trace event: " << harness::esc(l);
    }
  }
  return t;
}

bool has(const std::vector<std::string>& v, const std::string& prefix) {
  for (const auto& s : v)
    if (s.starts_with(prefix)) return true;
  return false;
}

class CallTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("DOOR.SYS", "Jane Caller\r\n1\r\nx\r\n40\r\n");
    dir.write("MENU.CFG", "Trace Test BBS\r\nBulletins\r\nWelcome\r\nWELCOME.TXT\r\nLong\r\nLONG.TXT\r\n");
    dir.write("WELCOME.TXT", "Welcome, \"caller\"!\r\n\tA tab, a backslash \\ and \x1b[1mbold\x1b[0m.\r\n");
  }
  DoorOptions options(bool traced = true) {
    DoorOptions o;
    o.args = {"/D", "/J:MENU.CFG"};
    o.cwd = dir.path();
    o.fakeTime = harness::fixedClock();
    if (traced) o.env = {"QUELMAR_TRACE=" + tracePath()};
    return o;
  }
  std::string tracePath() const { return dir.file("trace.txt"); }

  harness::TempDir dir{"quelmar-trace"};
};

// Waits until the caller has received at least n bytes.
bool received(Door& d, size_t n, int timeoutMs = 5000) {
  for (int64_t end = harness::nowMs() + timeoutMs; d.caller().size() < n; d.pump(10))
    if (harness::nowMs() > end || !d.running()) return d.caller().size() >= n;
  return true;
}

// Colour, then the menu.
bool toMenu(Door& d) {
  if (!d.waitCaller("[Y/N] ")) return false;
  d.sendCaller("Y");
  return d.waitCaller("SELECT: ");
}

// The choice shown to its END prompt (after `more` at the first MORE
// prompt, if given), a while there, a key, and the menu again.
bool view(Door& d, std::string_view choice, std::string_view more = {}) {
  size_t from = d.caller().size();
  d.sendCaller(choice);
  if (!more.empty()) {
    if (!d.waitCaller("MORE: ", 5000, from)) return false;
    d.sendCaller(more);
  }
  if (!d.waitCaller("END: <Any KEY To Continue>", 20000, from)) return false;
  d.pump(300);  // the door waits for the key a while
  d.sendCaller("\r");
  return d.waitCaller("SELECT: ", 5000, from);
}

TEST_F(CallTrace, RecordsTheCallAndReplaysIt) {
  Door d(options());
  ASSERT_TRUE(toMenu(d));
  ASSERT_TRUE(view(d, "A"));
  d.sendCaller("Q");
  ASSERT_EQ(d.wait(), 0);

  struct stat st;
  ASSERT_EQ(::stat(tracePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the trace holds what the caller typed";
  Trace t = readTrace(readFile(tracePath()));
  EXPECT_EQ(t.fromCaller, "YA\rQ");
  EXPECT_EQ(t.toCaller, d.caller());
  EXPECT_TRUE(has(t.other, "wait ")) << "no idle wait in the trace";
  ASSERT_FALSE(t.other.empty());
  EXPECT_EQ(t.other.back(), "end");

  // The caller's side played again, each row once the door has sent what it
  // had sent before that row: the door sends the same bytes.
  Door replay(options(false));
  size_t sent = 0;
  for (const LineEvent& e : t.line) {
    if (!e.fromCaller) {
      sent += e.bytes.size();
      continue;
    }
    ASSERT_TRUE(received(replay, sent)) << "the replay stopped after " << replay.caller().size() << " of " << sent
                                        << " bytes";
    replay.sendCaller(e.bytes);
  }
  EXPECT_EQ(replay.wait(), 0);
  EXPECT_EQ(harness::esc(replay.caller()), harness::esc(t.toCaller));
}

TEST_F(CallTrace, ShowsTheSignalThatEndedTheCall) {
  Door d(options());
  ASSERT_TRUE(toMenu(d));
  d.pump(100);
  d.signal(SIGHUP);
  EXPECT_EQ(d.wait(), 0);
  Trace t = readTrace(readFile(tracePath()));
  EXPECT_TRUE(has(t.other, "signal SIGHUP")) << readFile(tracePath());
  ASSERT_FALSE(t.other.empty());
  EXPECT_EQ(t.other.back(), "end");
  EXPECT_EQ(t.toCaller, d.caller());
}

TEST_F(CallTrace, ShowsTheCallerHangingUp) {
  Door d(options());
  ASSERT_TRUE(toMenu(d));
  d.hangUpLine();
  EXPECT_EQ(d.wait(), 0);
  Trace t = readTrace(readFile(tracePath()));
  EXPECT_TRUE(has(t.other, "COM1 gone: end of file")) << readFile(tracePath());
  ASSERT_FALSE(t.other.empty());
  EXPECT_EQ(t.other.back(), "end");
}

// Reported as the other settings are, and the call goes on without it.
TEST_F(CallTrace, ATraceThatCannotBeOpenedIsReported) {
  DoorOptions o = options();
  o.env = {"QUELMAR_TRACE=" + dir.file("no/such/trace.txt")};
  Door d(o);
  ASSERT_TRUE(toMenu(d));
  d.sendCaller("Q");
  EXPECT_EQ(d.wait(), 0);
  EXPECT_NE(d.console().find("QUELMAR_TRACE: cannot open " + dir.file("no/such/trace.txt") +
                             ": No such file or directory\r\n"),
            std::string::npos)
      << harness::esc(d.console());
}

// A FIFO that is open but never read: the trace falls behind, the call does
// not, and its end waits for the trace at most half a second.
TEST_F(CallTrace, ATraceFileThatTakesNothingHoldsNothingUp) {
  std::string listing;
  for (int i = 1; i <= 20000; ++i) listing += "Line " + std::to_string(i) + " of the long listing\r\n";
  dir.write("LONG.TXT", listing);
  ASSERT_EQ(::mkfifo(tracePath().c_str(), 0600), 0);
  int fifo = ::open(tracePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  Door d(options());
  ASSERT_TRUE(toMenu(d));
  size_t from = d.caller().size();
  ASSERT_TRUE(view(d, "B", "N"));
  EXPECT_NE(d.caller().find("Line 20000 of the long listing", from), std::string::npos);
  d.sendCaller("Q");
  d.markFault();
  EXPECT_EQ(d.wait(), 0);
  EXPECT_LT(d.sinceFault(), 2000);
  char head[64] = {};
  ASSERT_GT(::read(fifo, head, sizeof head - 1), 0);
  EXPECT_TRUE(std::string(head).starts_with("# quelmar trace")) << head;
  ::close(fifo);
}

}  // namespace
