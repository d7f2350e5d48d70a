// Faults injected into whole calls of the built door: the caller hanging up
// after k bytes, a caller who stops reading, SIGTERM and SIGHUP at
// every point where the door waits, the sysop's terminal going away, the
// menu file changing under the door, and an error log that cannot be
// written. Every case ends with the right exit code within a bounded time,
// the terminal settings restored, nothing left running or holding the line,
// and every byte the door sent before the fault delivered in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faultsession.h"
#include "testkit/testname.h"

namespace fault {
namespace {

// Runs f(0) .. f(n-1) on a few threads at once.
void parallel(size_t n, const std::function<void(size_t)>& f) {
  unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency() / 2));
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < n;) f(i);
    });
  for (auto& t : pool) t.join();
}

bool isPrefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Where two byte streams first differ, for failure messages.
std::string firstDifference(const std::string& got, const std::string& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::ostringstream os;
  os << "differs at byte " << i << " of " << got.size() << " (reference " << want.size() << ")";
  return os.str();
}

class Failures {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_);
    list_.push_back(what);
  }
  void report() const {
    for (const auto& f : list_) ADD_FAILURE() << f;
  }

 private:
  std::mutex m_;
  std::vector<std::string> list_;
};

// The end checks every fault shares.
void checkEnd(Door& d, const std::string& name, int code, int wantCode, int withinMs, bool terminal,
              Failures& failures) {
  if (code != wantCode)
    failures.add(name + ": exit code " + std::to_string(code) + ", want " + std::to_string(wantCode) +
                 "\nconsole tail: " + d.console().substr(d.console().size() > 300 ? d.console().size() - 300 : 0));
  if (d.sinceFault() > withinMs)
    failures.add(name + ": ended " + std::to_string(d.sinceFault()) + " ms after the fault, limit " +
                 std::to_string(withinMs) + " ms");
  std::string why;
  if (terminal && !d.terminalRestored(&why)) failures.add(name + ": terminal not restored: " + why);
  if (!d.lineReleased()) failures.add(name + ": the line is still held open");
  if (!d.nothingLeft()) failures.add(name + ": processes of the door are left behind");
}

bool needFaketime() { return faketimeWorks(); }

// On a fast clock the minutes left fall while the session is played (a
// minute of the x40 clock is 1.5 real seconds), so there they are left out
// of the comparison with the session.
std::string withoutMinutesLeft(const std::string& s) {
  static const std::regex minutes("You have -?[0-9]+ minutes left!");
  return std::regex_replace(s, minutes, "You have # minutes left!");
}

// Where the prompt of step `step` ends in the whole session's bytes.
size_t promptEnd(const std::string& ref, int step) {
  size_t from = 0;
  for (int i = 0; i <= step; ++i) {
    size_t at = ref.find(Session[i].prompt, from);
    if (at == std::string::npos) return ref.size();
    from = at + Session[i].prompt.size();
  }
  return from;
}

// The lines of the long listing that the caller got after `from` follow each
// other without a gap or a repeat.
std::string listingInOrder(const std::string& caller, size_t from) {
  int expect = -1, lines = 0;
  for (size_t at = caller.find("Line ", from); at != std::string::npos; at = caller.find("Line ", at + 5)) {
    // Only whole lines count: the stream may end inside the last one.
    size_t end = caller.find(" of the long listing", at);
    if (end == std::string::npos || end > at + 12) break;
    int n = std::atoi(caller.c_str() + at + 5);
    if (expect >= 0 && n != expect) return "line " + std::to_string(n) + " follows line " + std::to_string(expect - 1);
    expect = n + 1;
    ++lines;
  }
  if (lines < 5) return "only " + std::to_string(lines) + " lines of the listing arrived";
  return "";
}

TEST(Fault, ReferenceSessionCompletes) {
  if (!needFaketime()) GTEST_SKIP() << "libfaketime is not installed";
  const std::string& ref = referenceSession();
  ASSERT_FALSE(ref.empty()) << "the scripted session did not complete";
  EXPECT_TRUE(ref.ends_with("Returning To The BBS...\r\n"));
}

// The caller hangs up after reading k bytes: every byte up to k arrives as
// in the whole session, and the door ends with exit code 0 at once. k runs
// over every byte of the first screens, then more sparsely to the end.
TEST(Fault, CallerHangsUpAfterKBytes) {
  if (!needFaketime()) GTEST_SKIP() << "libfaketime is not installed";
  const std::string& ref = referenceSession();
  ASSERT_FALSE(ref.empty());
  std::vector<size_t> ks;
  for (size_t k = 0; k <= 160; ++k) ks.push_back(k);
  for (size_t k = 161; k <= 2400; k += 7) ks.push_back(k);
  for (size_t k = 2401; k < ref.size(); k += 211) ks.push_back(k);
  ks.push_back(ref.size() - 1);
  ks.push_back(ref.size());

  Board board;
  Failures failures;
  std::atomic<int64_t> slowest{0};
  parallel(ks.size(), [&](size_t i) {
    size_t k = ks[i];
    std::string name = "hang-up after " + std::to_string(k) + " bytes";
    Options o;
    o.args = remoteArgs();
    o.cwd = board.dir();
    o.fakeTime = fixedClock();
    Door d(o);
    int reached = play(d, 0, static_cast<int>(Session.size()), false, k);
    if (reached < 0) {
      failures.add(name + ": the session stalled before the hang-up");
      return;
    }
    if (d.caller().size() >= k) d.hangUpLine();
    d.markFault();
    int code = d.wait(10000);
    checkEnd(d, name, code, 0, 3000, true, failures);
    std::string got = d.caller().substr(0, std::min(k, d.caller().size()));
    if (got != ref.substr(0, std::min(k, ref.size()))) failures.add(name + ": " + firstDifference(got, ref));
    int64_t t = d.sinceFault();
    for (int64_t s = slowest.load(); t > s && !slowest.compare_exchange_weak(s, t);) {
    }
  });
  failures.report();
  RecordProperty("cases", static_cast<int>(ks.size()));
  RecordProperty("slowest_exit_ms", static_cast<int>(slowest.load()));
  std::printf("hang-up sweep: %zu cases, slowest exit %lld ms after the hang-up\n", ks.size(),
              static_cast<long long>(slowest.load()));
}

// ---- The fault table -----------------------------------------------------------

struct Case {
  std::string name;
  bool local;  // the sysop runs the door locally and types at the console
  int waitAt;  // the fault strikes while the door waits at this step's prompt
  // Injects the fault (and plays on, where the case goes on); returns what
  // went wrong, or "".
  std::function<std::string(Door&, Board&)> fault;
  int exitCode;
  int withinMs;
  const char* clockSpeed = nullptr;  // a fast clock for cases that wait for a time-out
  int lineBufferBytes = 0;
  int listingLines = 0;          // a longer long listing than the board's
  bool terminalRestored = true;  // false where the terminal itself went away
  bool callerPrefix = true;      // the caller got a prefix of the whole session
  bool listing = false;          // after the fault: the long listing, nonstop
  std::string callerNeedle;      // must be in what the caller got
  std::string consoleNeedle;     // must be on the console
  // Checks the end further; returns what went wrong, or "".
  std::function<std::string(Door&)> after;
};

std::string replyAndStopReading(Door& d, std::string_view reply) {
  d.sendCaller(reply);
  // Nothing is read from now on: the socket and the door's transmit queue
  // fill up and the door waits for its transmitter.
  d.stopReadingCaller();
  d.pump(600);
  return "";
}

std::string newMenu() { return "A New Board Name\r\nFresh Bulletins\r\nThe only choice\r\nHELP.TXT\r\n"; }

std::string sizeOf(const char* what, int fds) { return std::string(what) + " " + std::to_string(fds); }

std::vector<Case> faultTable() {
  std::vector<Case> t;
  const struct {
    int step;
    const char* name;
  } waits[] = {{AtColour, "colour question"},
               {AtFirstSelect, "menu prompt"},
               {AtFirstMore, "MORE prompt"},
               {AtNewsEnd, "END prompt"}};
  for (int sig : {SIGTERM, SIGHUP}) {
    const char* sigName = sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    for (bool local : {false, true}) {
      for (const auto& w : waits) {
        Case c;
        c.name = std::string(sigName) + " at the " + w.name + (local ? ", local" : ", remote");
        c.local = local;
        c.waitAt = w.step;
        c.fault = [sig](Door& d, Board&) {
          d.signal(sig);
          return std::string();
        };
        c.exitCode = 0;
        c.withinMs = 2000;
        if (!local) c.consoleNeedle = "Carrier Dropped.";
        t.push_back(c);
      }
    }
    Case c;
    c.name = std::string(sigName) + " while the caller has stopped reading";
    c.local = false;
    c.waitAt = AtLongMore;
    c.lineBufferBytes = 4096;
    c.fault = [sig](Door& d, Board&) {
      replyAndStopReading(d, "n");
      d.markFault();
      d.signal(sig);
      return std::string();
    };
    c.exitCode = 0;
    c.withinMs = 2000;
    c.consoleNeedle = "Carrier Dropped.";
    c.callerPrefix = false;
    c.listing = true;
    t.push_back(c);
  }

  // F9 at the sysop's keyboard: line noise, then the modem lines are held
  // low for about three seconds (the line is hung up) before the exit.
  for (int sig : {0, SIGTERM, SIGHUP}) {
    Case c;
    c.name = sig == 0 ? std::string("sysop's F9: noise and hang-up")
                      : std::string(sig == SIGTERM ? "SIGTERM" : "SIGHUP") + " during the F9 hang-up";
    c.local = false;
    c.waitAt = AtFirstSelect;
    c.fault = [sig](Door& d, Board&) {
      d.sendConsole("\x1b[20~");  // F9 on an xterm
      if (sig) {
        d.pump(300);
        d.markFault();
        d.signal(sig);
      }
      return std::string();
    };
    c.exitCode = 0;
    c.withinMs = sig ? 2000 : 5000;
    c.callerPrefix = false;  // the noise is random
    t.push_back(c);
  }

  {
    Case c;
    c.name = "caller stops reading: the transmitter times out";
    c.local = false;
    c.waitAt = AtLongMore;
    c.clockSpeed = "x40";
    c.lineBufferBytes = 4096;
    c.listingLines = 50000;  // the stall, not the listing's end, ends the call
    c.fault = [](Door& d, Board&) { return replyAndStopReading(d, "n"); };
    c.exitCode = 0;
    c.withinMs = 6000;  // 60 seconds of the fast clock
    c.consoleNeedle = "No input for 2 minutes.";
    c.callerPrefix = false;
    c.listing = true;
    c.after = [](Door& d) {
      harness::Screen sysop;
      sysop.feed(d.console());
      if (sysop.row(0) != "Program timeout.  No input for 2 minutes." || sysop.row(1) != "Returning control to BBS.")
        return "the console shows\n" + sysop.text();
      // No bell: this was the transmitter's wait, not a key wait's end.
      if (d.console().find('\a') != std::string::npos) return std::string("a bell rang on the console");
      if (d.console().find("Line 50000 of the long listing") != std::string::npos)
        return std::string("the listing went on after the caller stopped reading");
      // 60 seconds of the x40 clock are 1.5 real ones, or a little more.
      if (d.sinceFault() < 1400) return "ended " + std::to_string(d.sinceFault()) + " ms after the stall";
      return std::string();
    };
    t.push_back(c);
  }
  {
    Case c;
    c.name = "caller stops reading, then hangs up";
    c.local = false;
    c.waitAt = AtLongMore;
    c.lineBufferBytes = 4096;
    c.fault = [](Door& d, Board&) {
      replyAndStopReading(d, "n");
      d.markFault();
      d.hangUpLine();
      return std::string();
    };
    c.exitCode = 0;
    c.withinMs = 2000;
    c.callerPrefix = false;
    t.push_back(c);
  }
  for (bool local : {false, true}) {
    Case c;
    c.name = std::string("sysop's terminal closed at the menu prompt") + (local ? ", local" : ", remote");
    c.local = local;
    c.waitAt = AtFirstSelect;
    c.fault = [](Door& d, Board&) {
      d.closeConsole();
      return std::string();
    };
    c.exitCode = 0;
    c.withinMs = 2000;
    c.terminalRestored = false;
    t.push_back(c);
  }
  {
    Case c;
    c.name = "menu file replaced while a file is shown";
    c.local = false;
    c.waitAt = AtNewsEnd;
    c.fault = [](Door& d, Board& b) {
      b.write("MENU.NEW", newMenu());
      if (std::rename(b.file("MENU.NEW").c_str(), b.file("MENU.CFG").c_str()) != 0) return std::string("rename");
      size_t from = d.caller().size();
      d.sendCaller("\r");
      if (!d.waitCaller("SELECT: ", 5000, from)) return std::string("no menu after the replacement");
      // One more pass through the new menu leaves no descriptor behind.
      int before = d.openDescriptors();
      from = d.caller().size();
      d.sendCaller("a");
      if (!d.waitCaller("END: <Any KEY To Continue>", 5000, from)) return std::string("the new choice shows nothing");
      d.sendCaller("x");
      if (!d.waitCaller("SELECT: ", 5000, from)) return std::string("no menu after the new choice");
      int after = d.openDescriptors();
      d.markFault();
      d.sendCaller("q");
      if (before != after)
        return sizeOf("descriptors open at the new menu", before) + sizeOf(", one pass later", after);
      return std::string();
    };
    c.exitCode = 0;
    c.withinMs = 3000;
    c.callerPrefix = false;
    c.callerNeedle = "A New Board Name";
    t.push_back(c);
  }
  {
    Case c;
    c.name = "menu file removed while a file is shown";
    c.local = false;
    c.waitAt = AtNewsEnd;
    c.fault = [](Door& d, Board& b) {
      std::remove(b.file("MENU.CFG").c_str());
      d.sendCaller("\r");
      return std::string();
    };
    c.exitCode = 1;
    c.withinMs = 3000;
    c.callerPrefix = false;
    c.callerNeedle = "MENU.CFG not found! ... Halting! Please Notify The Sysop!\r\n";
    c.consoleNeedle = "Etc..............";
    t.push_back(c);
  }
  {
    Case c;
    c.name = "menu file replaced by a directory";
    c.local = false;
    c.waitAt = AtNewsEnd;
    c.fault = [](Door& d, Board& b) {
      std::remove(b.file("MENU.CFG").c_str());
      mkdir(b.file("MENU.CFG").c_str(), 0755);
      d.sendCaller("\r");
      return std::string();
    };
    c.exitCode = 1;
    c.withinMs = 3000;
    c.callerPrefix = false;
    c.callerNeedle = "MENU.CFG not found! ... Halting! Please Notify The Sysop!\r\n";
    t.push_back(c);
  }
  return t;
}

class Faults : public ::testing::TestWithParam<Case> {};

TEST_P(Faults, EndTheCallCleanly) {
  if (!needFaketime()) GTEST_SKIP() << "libfaketime is not installed";
  const std::string& ref = referenceSession();
  ASSERT_FALSE(ref.empty());
  const Case& c = GetParam();
  Failures failures;
  {
    Board board;
    if (c.listingLines) board.write("LONG.TXT", longListing(c.listingLines));
    Options o;
    o.args = c.local ? localArgs() : remoteArgs();
    o.cwd = board.dir();
    o.fakeTime = fixedClock(c.clockSpeed);
    o.line = c.local ? harness::LineKind::None : harness::LineKind::Socket;
    o.lineBufferBytes = c.lineBufferBytes;
    Door d(o);
    if (play(d, 0, c.waitAt, c.local) != c.waitAt) {
      FAIL() << "the door never reached the prompt of step " << c.waitAt;
    }
    d.pump(50);  // the door is waiting now
    d.markFault();
    std::string problem = c.fault(d, board);
    if (!problem.empty()) failures.add(c.name + ": " + problem);
    int code = d.wait(c.withinMs + 10000);
    checkEnd(d, c.name, code, c.exitCode, c.withinMs, c.terminalRestored, failures);
    // Every byte the door sent before the fault arrived, in order.
    size_t before = promptEnd(ref, c.waitAt);
    std::string got = d.caller().substr(0, before), want = ref.substr(0, before);
    if (c.clockSpeed) {
      got = withoutMinutesLeft(got);
      want = withoutMinutesLeft(want);
    }
    if (!c.local && got != want)
      failures.add(c.name + ": the bytes before the fault are not those of the session: " + firstDifference(got, want));
    if (c.listing) {
      std::string problem = listingInOrder(d.caller(), before);
      if (!problem.empty()) failures.add(c.name + ": " + problem);
    }
    if (!c.local && c.callerPrefix && !isPrefix(d.caller(), ref))
      failures.add(c.name + ": the caller's bytes are not those of the session: " + firstDifference(d.caller(), ref));
    if (!c.callerNeedle.empty() && d.caller().find(c.callerNeedle) == std::string::npos)
      failures.add(c.name + ": the caller did not get \"" + c.callerNeedle + "\"");
    if (!c.consoleNeedle.empty() && d.console().find(c.consoleNeedle) == std::string::npos)
      failures.add(c.name + ": the console did not show \"" + c.consoleNeedle + "\"");
    if (c.after) {
      std::string problem = c.after(d);
      if (!problem.empty()) failures.add(c.name + ": " + problem);
    }
    RecordProperty("exit_ms", static_cast<int>(d.sinceFault()));
  }
  failures.report();
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(faultTable()),
                         [](const auto& info) { return testkit::testName(info.param.name); });

// ---- The error log cannot be written -----------------------------------------------

// A start-up error (an unknown switch) with the log's directory read-only or
// full: the screen is cleared, the runtime error is reported and is the exit
// code; the caller gets nothing.
TEST(Fault, ErrorLogUnwritable) {
  struct LogCase {
    const char* name;
    // Prepares the board; returns false when this machine cannot (no mount).
    std::function<bool(Board&, std::string& cwd)> setup;
    int exitCode;
  };
  std::vector<std::string> mounts;
  const std::vector<LogCase> cases = {
      {"log on a full device (/dev/full)",
       [](Board& b, std::string& cwd) {
         cwd = b.dir();
         return symlink("/dev/full", b.file("QUELMAR.ERR").c_str()) == 0;
       },
       101},
      {"log directory on a read-only file system",
       [&](Board& b, std::string& cwd) {
         cwd = b.file("ro");
         mkdir(cwd.c_str(), 0755);
         if (mount("tmpfs", cwd.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) return false;
         mounts.push_back(cwd);
         return true;
       },
       5},
      {"log directory on a full file system",
       [&](Board& b, std::string& cwd) {
         cwd = b.file("full");
         mkdir(cwd.c_str(), 0755);
         if (mount("tmpfs", cwd.c_str(), "tmpfs", 0, "size=16k") != 0) return false;
         mounts.push_back(cwd);
         std::ofstream fill(cwd + "/FILL", std::ios::binary);
         std::string block(4096, 'x');
         for (int i = 0; i < 64 && fill.write(block.data(), block.size()); ++i) {
         }
         return true;
       },
       101},
  };
  int ran = 0;
  for (const auto& lc : cases) {
    SCOPED_TRACE(lc.name);
    Board board;
    std::string cwd;
    if (!lc.setup(board, cwd)) {
      std::printf("%s: skipped, mounting is not permitted here\n", lc.name);
      continue;
    }
    ++ran;
    Options o;
    o.args = {"/X", "/J:MENU.CFG"};
    o.cwd = cwd;
    Door d(o);
    d.markFault();
    int code = d.wait(10000);
    EXPECT_EQ(code, lc.exitCode) << d.console();
    EXPECT_LT(d.sinceFault(), 5000);
    EXPECT_NE(d.console().find("\x1b[2J"), std::string::npos);
    EXPECT_NE(d.console().find("Runtime error " + std::to_string(lc.exitCode)), std::string::npos) << d.console();
    EXPECT_TRUE(d.caller().empty());
    std::string why;
    EXPECT_TRUE(d.terminalRestored(&why)) << why;
    EXPECT_TRUE(d.lineReleased());
    EXPECT_TRUE(d.nothingLeft());
    while (!mounts.empty()) {
      umount2(mounts.back().c_str(), MNT_DETACH);
      mounts.pop_back();
    }
  }
  EXPECT_GE(ran, 1);
}

}  // namespace
}  // namespace fault
