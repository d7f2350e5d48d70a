// The call log (QUELMAR_LOG) on the built program: the line for every way a
// call ends, a wiring that cannot be opened, a caller's name that tries to
// forge a line, the system log, many nodes appending at once, and a write
// the disk cuts short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/door.h"
#include "testkit/testname.h"

namespace {

using harness::Door;
using harness::DoorOptions;

using harness::readFile;

std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// "2026-06-01 10:00:00 quelmar[PID] MESSAGE": the pid and the message.
const std::regex LogLine(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) quelmar\[(\d+)\] (.*))");

struct Entry {
  pid_t pid = -1;
  std::string message;
};

// Every line of the log, each checked for the format; a torn or foreign
// line fails the test.
std::vector<Entry> entries(const std::string& log) {
  std::vector<Entry> v;
  if (!log.empty()) {
    EXPECT_EQ(log.back(), '\n') << "the log ends inside a line";
  }
  for (auto& l : linesOf(log)) {
    std::smatch m;
    if (!std::regex_match(l, m, LogLine)) {
      ADD_FAILURE() << "not a log line: " << harness::esc(l);
      continue;
    }
    v.push_back({static_cast<pid_t>(std::stoi(m[2])), m[3]});
  }
  return v;
}

std::string longListing() {
  std::string s;
  for (int i = 1; i <= 50000; ++i) s += "Line " + std::to_string(i) + " of the long listing\r\n";
  return s;
}

class CallLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("DOOR.SYS", "Jane Caller\r\n1\r\nx\r\n40\r\n");
    dir.write("MENU.CFG",
              "Log Test BBS\r\nBulletins\r\nWelcome\r\nWELCOME.TXT\r\nGone\r\nGONE.TXT\r\nLong\r\nLONG.TXT\r\n");
    dir.write("WELCOME.TXT", "Welcome!\r\n");
  }
  DoorOptions options(std::vector<std::string> args = {"/D", "/J:MENU.CFG"}) {
    DoorOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    o.env = {"QUELMAR_LOG=" + logPath()};
    return o;
  }
  std::string logPath() const { return dir.file("call.log"); }
  std::string log() const { return readFile(logPath()); }

  harness::TempDir dir{"quelmar-calllog"};
};

bool toMenu(Door& d, bool local = false);

// A whole remote call: to the menu, Q, the end.
void quitCall(const DoorOptions& o) {
  Door d(o);
  ASSERT_TRUE(toMenu(d));
  d.sendCaller("Q");
  EXPECT_EQ(d.wait(), 0);
}

// To the menu prompt of a remote call (or a local one, on the console).
bool toMenu(Door& d, bool local) {
  if (local ? !d.waitConsole("[Y/N] ") : !d.waitCaller("[Y/N] ")) return false;
  local ? d.sendConsole("Y") : d.sendCaller("Y");
  return local ? d.waitConsole("SELECT: ") : d.waitCaller("SELECT: ");
}

// Every way a call ends, a case each: the one line it leaves in the log.
struct EndCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(Door&)> drive;
  int exitCode;
  std::string message;  // the one line, after the pid
  std::string fakeTime = {};
  // Prepares the board and the door's options beyond the usual ones.
  std::function<void(harness::TempDir&, DoorOptions&)> setUp = {};
};

// The line before the end's, for a case whose file could not be opened or
// read: why.
std::string openReason(const std::string& name) {
  static const std::map<std::string, std::string> reasons = {
      {"menu file missing", "warning: cannot open C:NOPE.CFG (/NOPE.CFG) for reading: No such file or directory"},
      {"chosen file missing", "warning: cannot open GONE.TXT for reading: No such file or directory"},
      {"start-up error", "warning: cannot open CallInfo.BBS for reading and writing: No such file or directory"},
      {"runtime error", "warning: cannot open QUELMAR.ERR for appending: Is a directory"},
      {"menu file with a line that does not end", "warning: ENDLESS.CFG: a line runs on for over 1 MiB"},
  };
  auto r = reasons.find(name);
  return r == reasons.end() ? "" : r->second;
}

std::vector<EndCase> callEnds() {
  const std::string com1 = "COM1 (fd:3) \"Jane Caller\" ";
  const std::vector<std::string> local = {"/L", "/N:Local_Sysop", "/J:MENU.CFG"};
  return {
      {"caller quit",
       {"/D", "/J:MENU.CFG"},
       [](Door& d) {
         ASSERT_TRUE(toMenu(d));
         d.sendCaller("Q");
       },
       0,
       com1 + "0 min: caller quit"},
      {"carrier lost at the menu",
       {"/D", "/J:MENU.CFG"},
       [](Door& d) {
         ASSERT_TRUE(toMenu(d));
         d.hangUpLine();
       },
       0,
       com1 + "0 min: carrier lost"},
      {"inactivity time-out",
       {"/D", "/J:MENU.CFG"},
       [](Door& d) { ASSERT_TRUE(toMenu(d)); },
       0,
       com1 + "2 min: inactivity time-out",
       "@2026-06-01 10:00:00 x40"},
      {"transmit stall",
       {"/D", "/J:MENU.CFG"},
       [](Door& d) {
         ASSERT_TRUE(toMenu(d));
         d.sendCaller("C");
         ASSERT_TRUE(d.waitCaller("MORE: "));
         d.sendCaller("N");
         d.stopReadingCaller();
       },
       0,
       com1 + "1 min: transmit stall",
       "@2026-06-01 10:00:00 x40",
       // A listing long enough to fill the line's small buffers.
       [](harness::TempDir& dir, DoorOptions& o) {
         dir.write("LONG.TXT", longListing());
         o.lineBufferBytes = 4096;
       }},
      {"sysop hang-up",
       {"/D", "/J:MENU.CFG"},
       [](Door& d) {
         ASSERT_TRUE(toMenu(d));
         d.sendConsole("\x1b[20~");
       },
       0,
       com1 + "0 min: sysop hang-up (F9)"},
      {"sysop terminated",
       {"/D", "/J:MENU.CFG"},
       [](Door& d) {
         ASSERT_TRUE(toMenu(d));
         d.sendConsole("\x1b[21~");
       },
       0,
       com1 + "0 min: sysop terminated (F10)"},
      {"menu file missing",
       {"/D", "/J:C:NOPE.CFG"},
       [](Door& d) {
         ASSERT_TRUE(d.waitCaller("[Y/N] "));
         d.sendCaller("N");
       },
       1,
       com1 + "0 min: menu file missing: C:NOPE.CFG"},
      {"chosen file missing",
       {"/D", "/J:MENU.CFG"},
       [](Door& d) {
         ASSERT_TRUE(toMenu(d));
         d.sendCaller("B");
       },
       1,
       com1 + "0 min: chosen file missing: GONE.TXT"},
      {"no menu file named", {"/D"}, [](Door&) {}, 2, com1 + "0 min: no menu file named (/J:)"},
      {"start-up error",
       {"/W", "/J:MENU.CFG"},
       [](Door&) {},
       0,
       "line unknown \"\" 0 min: start-up error 4: Unable to find CallInfo.BBS.  Check implementation or notify "
       "Sysop."},
      {"runtime error",
       {"/X"},
       [](Door&) {},
       5,
       "line unknown \"\" 0 min: runtime error 5 (File access denied)",
       {},
       [](harness::TempDir& dir, DoorOptions&) { std::filesystem::create_directory(dir.file("QUELMAR.ERR")); }},
      {"carrier lost in a line that does not end",
       {"/D", "/J:ENDLESS.CFG"},
       [](Door& d) {
         ASSERT_TRUE(toMenu(d));
         d.sendCaller("A");
         d.pump(300);
         d.hangUpLine();
       },
       0,
       com1 + "0 min: carrier lost",
       {},
       [](harness::TempDir& dir, DoorOptions&) {
         dir.write("ENDLESS.CFG", "B\r\nT\r\nEndless\r\nENDLESS.TXT\r\n");
         std::filesystem::remove(dir.file("ENDLESS.TXT"));
         std::filesystem::create_symlink("/dev/zero", dir.file("ENDLESS.TXT"));
       }},
      {"menu file with a line that does not end",
       {"/D", "/J:ENDLESS.CFG"},
       [](Door& d) {
         ASSERT_TRUE(d.waitCaller("[Y/N] "));
         d.sendCaller("Y");
       },
       1,
       com1 + "0 min: menu file has a line over 1 MiB: ENDLESS.CFG",
       {},
       [](harness::TempDir& dir, DoorOptions&) {
         std::filesystem::create_symlink("/dev/zero", dir.file("ENDLESS.CFG"));
       }},
      {"board signal, remote",
       {"/D", "/J:MENU.CFG"},
       [](Door& d) {
         ASSERT_TRUE(toMenu(d));
         d.signal(SIGHUP);
       },
       0,
       com1 + "0 min: board signal (SIGHUP)"},
      {"board signal, local",
       local,
       [](Door& d) {
         ASSERT_TRUE(toMenu(d, true));
         d.signal(SIGTERM);
       },
       0,
       "local \"Local Sysop\" 0 min: board signal (SIGTERM)",
       {},
       [](harness::TempDir&, DoorOptions& o) { o.line = harness::LineKind::None; }},
  };
}

class CallEnds : public CallLog, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CallEnds, LeaveOneEndLine) {
  const EndCase& c = GetParam();
  dir.write("LONG.TXT", std::string());
  DoorOptions o = options(c.args);
  o.fakeTime = c.fakeTime;
  if (c.setUp) c.setUp(dir, o);
  Door d(o);
  pid_t pid = d.pid();
  c.drive(d);
  EXPECT_EQ(d.wait(20000), c.exitCode);
  auto e = entries(log());
  // A file that could not be opened is first explained in a line of its own.
  std::vector<std::string> want;
  if (std::string reason = openReason(c.name); !reason.empty()) want.push_back(reason);
  want.push_back(c.message);
  ASSERT_EQ(e.size(), want.size()) << log();
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(e[i].pid, pid);
    EXPECT_EQ(e[i].message, want[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWayACallEnds, CallEnds, ::testing::ValuesIn(callEnds()),
                         [](const auto& info) { return testkit::testName(info.param.name); });

// The line's wiring fails: a line for that, with the reason, then the end
// of the call on the dead line.
TEST_F(CallLog, AWiringThatCannotBeOpened) {
  DoorOptions o = options();
  o.line = harness::LineKind::None;
  o.env.push_back("QUELMAR_COM1=/dev/quelmar-no-such-tty");
  Door d(o);
  EXPECT_EQ(d.wait(), 0);
  auto e = entries(log());
  ASSERT_EQ(e.size(), 2u) << log();
  EXPECT_EQ(e[0].message,
            "COM1 (/dev/quelmar-no-such-tty): line not opened: cannot open /dev/quelmar-no-such-tty: No such file or "
            "directory");
  EXPECT_EQ(e[1].message, "COM1 (/dev/quelmar-no-such-tty) \"Jane Caller\" 0 min: carrier lost");
}

// A drop file's name line may hold any byte but CR: a line feed and escape
// sequences must not forge a log line or reach a sysop's terminal.
TEST_F(CallLog, ACallersNameCannotForgeALine) {
  dir.write("DOOR.SYS", "Eve\n2026-01-01 quelmar[1] \x1b[2J\"\\\r\n1\r\nx\r\n40\r\n");
  Door d(options());
  ASSERT_TRUE(toMenu(d));
  d.sendCaller("Q");
  EXPECT_EQ(d.wait(), 0);
  auto e = entries(log());
  ASSERT_EQ(e.size(), 1u) << log();
  EXPECT_EQ(e[0].message, "COM1 (fd:3) \"Eve\\x0A2026-01-01 quelmar[1] \\x1B[2J\\\"\\\\\" 0 min: caller quit");

  // A path from the menu file, the same way; a DOS path keeps its backslashes.
  std::filesystem::remove(logPath());
  dir.write("MENU.CFG", "B\r\nT\r\nGone\r\nC:\\BBS\\G\nx\x1b[1m.TXT\r\n");
  Door gone(options());
  ASSERT_TRUE(toMenu(gone));
  gone.sendCaller("A");
  EXPECT_EQ(gone.wait(), 1);
  e = entries(log());
  ASSERT_EQ(e.size(), 2u) << log();
  EXPECT_EQ(e[0].message,
            "warning: cannot open C:\\BBS\\G\\x0Ax\\x1B[1m.TXT (/BBS/G\\x0Ax\\x1B[1m.TXT) for reading: No such file or "
            "directory");
  EXPECT_EQ(e[1].message,
            "COM1 (fd:3) \"Eve\\x0A2026-01-01 quelmar[1] \\x1B[2J\\\"\\\\\" 0 min: chosen file missing: "
            "C:\\BBS\\G\\x0Ax\\x1B[1m.TXT");
}

// Unset: nothing is written anywhere; a log that cannot be opened is
// reported once and the call goes on.
TEST_F(CallLog, NoLogOrAnUnusableOne) {
  DoorOptions unset = options();
  unset.env.clear();
  quitCall(unset);
  EXPECT_FALSE(std::filesystem::exists(logPath()));
  DoorOptions o = options();
  o.env = {"QUELMAR_LOG=" + dir.file("no/such/dir/call.log")};
  Door d(o);
  ASSERT_TRUE(d.waitConsole("QUELMAR_LOG: cannot open " + dir.file("no/such/dir/call.log") + ": No such file"));
  ASSERT_TRUE(toMenu(d));
  d.sendCaller("Q");
  EXPECT_EQ(d.wait(), 0);
}

// Fifty nodes end their calls at the same moment into one log: fifty whole
// lines, one per process.
TEST_F(CallLog, FiftyNodesAtOnce) {
  constexpr int Nodes = 50;
  dir.write("DOOR.SYS", "A Caller With A Long Name Of 39 Letters\r\n1\r\nx\r\n40\r\n");
  std::vector<std::unique_ptr<Door>> doors;
  std::set<pid_t> pids;
  for (int i = 0; i < Nodes; ++i) {
    doors.push_back(std::make_unique<Door>(options()));
    pids.insert(doors.back()->pid());
  }
  for (auto& d : doors) ASSERT_TRUE(d->waitCaller("[Y/N] ", 20000));
  for (auto& d : doors) d->hangUpLine();
  for (auto& d : doors) EXPECT_EQ(d->wait(20000), 0);
  auto e = entries(log());
  ASSERT_EQ(e.size(), static_cast<size_t>(Nodes)) << log();
  std::set<pid_t> logged;
  for (auto& x : e) {
    logged.insert(x.pid);
    EXPECT_EQ(x.message, "COM1 (fd:3) \"A Caller With A Long Name Of 39 Letters\" 0 min: carrier lost");
  }
  EXPECT_EQ(logged, pids);
}

// The disk takes only part of a line (here a file size limit): the part is
// cut off again, so the log holds whole lines only and the next call's line
// follows the last whole one.
TEST_F(CallLog, AShortWriteIsCutBack) {
  std::string before(1000, 'x');
  before.back() = '\n';
  dir.write("call.log", before);
  DoorOptions limited = options();
  limited.wrapper = {"prlimit", "--fsize=1010"};
  quitCall(limited);
  EXPECT_EQ(log(), before);
  quitCall(options());
  std::string after = log();
  ASSERT_EQ(after.substr(0, before.size()), before);
  auto e = entries(after.substr(before.size()));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].message, "COM1 (fd:3) \"Jane Caller\" 0 min: caller quit");

  // A log already at the limit takes nothing, and the door still ends well.
  dir.write("call.log", before);
  limited.wrapper = {"prlimit", "--fsize=1000"};
  quitCall(limited);
  EXPECT_EQ(log(), before);
}

// QUELMAR_LOG=syslog: the door runs in a mount namespace of its own whose
// /dev/log is the test's datagram socket.
TEST_F(CallLog, TheSystemLog) {
  if (geteuid() != 0) GTEST_SKIP() << "a private /dev/log needs root (a mount namespace)";
  std::string sockPath = dir.file("log.sock");
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sockPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::filesystem::create_directories(dir.file("dev-upper"));
  std::filesystem::create_directories(dir.file("dev-work"));
  std::string setup = "mount -t overlay overlay -o lowerdir=/dev,upperdir=" + dir.file("dev-upper") +
                      ",workdir=" + dir.file("dev-work") + " /dev && touch /dev/log && mount --bind " + sockPath +
                      " /dev/log && exec \"$@\"";
  DoorOptions o = options();
  o.env = {"QUELMAR_LOG=syslog"};
  o.wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c", setup, "sh"};
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto received = [s] {
    char buf[1024];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
  };
  // <14>: user facility, informational; <11>: error.
  const std::string stamp = "[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d";
  {
    Door d(o);
    pid_t pid = d.pid();
    ASSERT_TRUE(toMenu(d)) << d.console();
    d.sendCaller("Q");
    EXPECT_EQ(d.wait(), 0);
    std::string got = received();
    std::regex syslogLine("<14>" + stamp + " quelmar\\[" + std::to_string(pid) +
                          "\\]: COM1 \\(fd:3\\) \"Jane Caller\" 0 min: caller quit");
    EXPECT_TRUE(std::regex_match(got, syslogLine)) << got;
  }
  // A fatal signal's line, written from its handler.
  {
    Door d(o);
    pid_t pid = d.pid();
    ASSERT_TRUE(toMenu(d)) << d.console();
    d.signal(SIGUSR1);
    EXPECT_EQ(d.wait(), -SIGUSR1);
    std::string got = received();
    std::regex syslogLine("<11>" + stamp + " quelmar\\[" + std::to_string(pid) +
                          "\\]: COM1 \\(fd:3\\) \"Jane Caller\" 0 min: fatal signal \\(SIGUSR1\\)");
    EXPECT_TRUE(std::regex_match(got, syslogLine)) << got;
  }
  close(s);
  EXPECT_FALSE(std::filesystem::exists(logPath()));
}

}  // namespace
