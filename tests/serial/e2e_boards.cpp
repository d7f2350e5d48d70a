// The built door as Linux boards start it: the caller's socket handed over
// on standard input, output or error (inetd style), DOOR32.SYS wiring,
// UTF-8 callers on modern terminals, one door per line (TIOCEXCL and the
// UUCP lock), and the warning where the drop file and the wiring disagree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "e2e/expect.h"
#include "harness/door.h"

using expect::Stream;
using harness::esc;
using harness::LineKind;

namespace {

std::string questionBytes() {
  Stream s;
  s.cls().attr(37).w("Do you want color? [Y/N] ");
  return s.out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class BoardCall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("DOOR.SYS", "Test Caller\r\n1\r\nx\r\n40\r\n");
    dir.write("MENU.CFG", menu.file());
  }

  harness::DoorOptions options(std::vector<std::string> args = {"/D", "/J:MENU.CFG"}) {
    harness::DoorOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    return o;
  }

  // A socketpair whose door end the test places itself (o.lineAlsoOn).
  void socketLine(harness::DoorOptions& o) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    o.line = LineKind::Inherited;
    o.lineTestFd = sv[0];
    o.lineFd = sv[1];
  }

  // The colour question exactly, then the menu after Y.
  void toMenu(harness::Door& d, std::string_view intro = "") {
    ASSERT_TRUE(d.waitCaller("[Y/N] ")) << esc(d.caller());
    EXPECT_EQ(esc(d.caller()), esc(std::string(intro) + questionBytes()));
    d.sendCaller("Y");
    ASSERT_TRUE(d.waitCaller("SELECT: ")) << esc(d.caller());
  }

  harness::TempDir dir;
  expect::Menu menu{"The Test Board", "Text Files", {{"Sixty lines", "SIXTY.TXT"}}};
};

// ---- The console never shares the caller's stream --------------------------------------

TEST_F(BoardCall, SocketOnStandardDescriptorsNeverCarriesTheScreenOrDiagnostics) {
  struct Case {
    const char* name;
    std::vector<int> alsoOn;  // where the socket is besides descriptor 3
    const char* com1;
    bool consoleFile;  // QUELMAR_CONSOLE names a file
    bool screenOnPty;  // the local screen stays on the sysop's pty
  };
  const Case cases[] = {
      {"inetd style, 0 and 1", {0, 1}, "fd:0", false, false},
      {"xinetd style, 0 1 2, console to a file", {0, 1, 2}, "fd:0", true, false},
      {"line on standard error only", {2}, "fd:2", false, true},
      {"line on standard input only", {0}, "fd:0", false, true},
      {"stdio with the socket on 0 1 2", {0, 1, 2}, "stdio", false, false},
      {"descriptor 3, console to a file", {}, "fd:3", true, false},
      {"door32.sys naming descriptor 0", {0, 1}, "door32:DOOR32.SYS", false, false},
  };
  dir.write("door32.sys", "1\r\n0\r\nTest BBS\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::DoorOptions o = options();
    socketLine(o);
    o.lineAlsoOn = c.alsoOn;
    o.com1 = c.com1;
    std::string consoleFile = dir.file("screen.log");
    ::unlink(consoleFile.c_str());
    // A diagnostic on standard error at the start of the call.
    o.env = {"QUELMAR_LOG=/nonexistent/dir/quelmar.log"};
    if (c.consoleFile) o.env.push_back("QUELMAR_CONSOLE=" + consoleFile);
    harness::Door d(o);
    toMenu(d);
    d.hangUpLine();
    EXPECT_EQ(d.wait(), 0);
    EXPECT_EQ(d.caller().find("Current Player"), std::string::npos) << esc(d.caller());
    EXPECT_EQ(d.caller().find("QUELMAR_LOG"), std::string::npos) << esc(d.caller());
    bool onPty = d.console().find("Current Player") != std::string::npos;
    EXPECT_EQ(onPty, c.screenOnPty) << esc(d.console());
    if (c.consoleFile) {
      std::string screen = slurp(consoleFile);
      EXPECT_NE(screen.find("Current Player"), std::string::npos) << esc(screen);
      bool errToFile = std::find(c.alsoOn.begin(), c.alsoOn.end(), 2) != c.alsoOn.end();
      std::string report = "QUELMAR_LOG: cannot open /nonexistent/dir/quelmar.log: No such file or directory\n";
      EXPECT_EQ(screen.find(report) != std::string::npos, errToFile) << esc(screen);
    }
  }
}

// ---- The board's TCP socket --------------------------------------------------------

// The door sends on a board's TCP socket without Nagle's delay while it runs
// (a key's echo and the rest of the answer may leave in two writes), and
// puts the board's setting back when it ends.
TEST_F(BoardCall, BoardTcpSocketGetsItsNoDelaySettingBack) {
  auto noDelay = [](int fd) {
    int on = -1;
    socklen_t len = sizeof on;
    EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    return on != 0;
  };
  for (bool boardHad : {false, true}) {
    SCOPED_TRACE(boardHad ? "board set TCP_NODELAY" : "board left Nagle on");
    int pair[2];
    harness::loopbackPair(pair);
    int on = boardHad;
    ASSERT_EQ(::setsockopt(pair[1], IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
    int boardCopy = ::dup(pair[1]);  // the board's own descriptor of the socket
    harness::DoorOptions o = options();
    o.line = LineKind::Inherited;
    o.lineTestFd = pair[0];
    o.lineFd = pair[1];
    harness::Door d(o);
    toMenu(d);
    EXPECT_TRUE(noDelay(boardCopy));
    d.sendCaller("Q");
    EXPECT_EQ(d.wait(), 0);
    EXPECT_EQ(noDelay(boardCopy), boardHad);
    ::close(boardCopy);
  }
}

// ---- DOOR32.SYS ---------------------------------------------------------------------

// What a telnet line sends first: WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL and
// DO BINARY.
const std::string TelnetOffers("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12);

TEST_F(BoardCall, Door32TelnetCallerOnTheDescriptorItNames) {
  // As Mystic writes it (a lower-case name, found from the upper-case one),
  // with DOOR.SYS beside it for the caller's name and time.
  dir.write("door32.sys", "2\r\n3\r\nMystic BBS v1.12\r\n1\r\nTest Caller\r\n");
  for (const char* raw : {"", ",raw"}) {
    SCOPED_TRACE(raw);
    harness::DoorOptions o = options();
    o.com1 = std::string("door32:DOOR32.SYS") + raw;
    harness::Door d(o);
    toMenu(d, *raw ? "" : TelnetOffers);
    EXPECT_TRUE(d.waitConsole("Current Player : Test Caller")) << esc(d.console());
    d.hangUpLine();
    EXPECT_EQ(d.wait(), 0);
  }
}

TEST_F(BoardCall, Door32ThatNamesNoLineIsReportedAndTheLineIsDead) {
  struct Case {
    const char* content;  // nullptr: no file
    const char* report;
  };
  const Case cases[] = {
      {nullptr, "/DOOR32.SYS: cannot be read: No such file or directory"},
      {"telnet\r\n3\r\n", "/door32.sys: line 1 must be the connection type 0, 1 or 2, not \"telnet\""},
      {"2\r\n9\r\n", "/door32.sys: descriptor 9 is not open"},
      // Local, while DOOR.SYS names COM1.
      {"0\r\n0\r\n", "/door32.sys names a local call (type 0): nothing is wired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    ::unlink(dir.file("door32.sys").c_str());
    if (c.content) dir.write("door32.sys", c.content);
    harness::DoorOptions o = options();
    o.com1 = "door32:" + dir.path() + "/DOOR32.SYS";
    std::string log = dir.file("calls.log");
    ::unlink(log.c_str());
    o.env = {"QUELMAR_LOG=" + log};
    harness::Door d(o);
    EXPECT_EQ(d.wait(), 0);
    // The call log has the reason too.
    EXPECT_NE(slurp(log).find(std::string(": line not opened: door32.sys ") + dir.path() + c.report), std::string::npos)
        << slurp(log);
    std::string line = "COM1: door32.sys " + dir.path() + c.report + "\r\n";
    EXPECT_NE(d.console().find(line), std::string::npos) << esc(d.console());
    EXPECT_NE(d.console().find("Carrier Dropped."), std::string::npos) << esc(d.console());
    EXPECT_EQ(d.caller(), "");
  }
}

// ---- Modern terminals ------------------------------------------------------------------

TEST_F(BoardCall, Utf8CallerOnAModernTerminalSeesWhatABbsTerminalShows) {
  // Card suits, a note and arrows: glyphs of the low control codes.
  dir.write("SIXTY.TXT", "Suits \x03\x04\x05\x06, a note \x0E, arrows \x18\x19\x1B\r\nnext\r\n");
  harness::DoorOptions o = options();
  o.line = LineKind::Socket;
  o.com1 = "fd:3,utf8";
  harness::Door d(o);
  ASSERT_TRUE(d.waitCaller("[Y/N] ")) << esc(d.caller());
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: ")) << esc(d.caller());
  d.pump(100);
  // The same call on a CP437 line, as a BBS terminal shows it.
  Stream cp437;
  expect::colorQuestion(cp437, true);
  int minutes = d.caller().find("You have 38 minutes") != std::string::npos ? 38 : 37;
  expect::menuScreen(cp437, menu, minutes);
  harness::Screen bbs, modern;
  bbs.feed(cp437.out);
  modern.feedUtf8(d.caller());
  EXPECT_EQ(modern.text(), bbs.text());
  EXPECT_EQ(
      modern.row(0), "\u2554" + std::string() + [] {
        std::string line;
        for (int i = 0; i < 50; ++i) line += "\u2550";
        return line;
      }() + "\u2557");
  size_t before = d.caller().size();
  d.sendCaller("A");
  ASSERT_TRUE(d.waitCaller("END: ", 5000, before)) << esc(d.caller());
  EXPECT_NE(d.caller().find("Suits \u2665\u2666\u2663\u2660, a note \u266B, arrows \u2191\u2193\x1b", before),
            std::string::npos)
      << esc(d.caller().substr(before));
  d.hangUpLine();
  EXPECT_EQ(d.wait(), 0);
}

TEST_F(BoardCall, ConsoleCharsetCanBeForcedEitherWay) {
  const std::string frame = "\xC9\xCD\xCD";  // the menu's top left corner
  const std::string utf8Frame = "\u2554\u2550\u2550";
  struct Case {
    std::string console;  // QUELMAR_CONSOLE, "" unset
    std::string locale;   // LC_ALL, "" unset (the harness has LANG=C)
    bool toFile;
    bool utf8;
  };
  std::string file = dir.file("screen.log");
  const Case cases[] = {
      {"", "", false, false},       {",utf8", "", false, true},       {",cp437", "C.UTF-8", false, false},
      {"", "C.UTF-8", false, true}, {file + ",utf8", "", true, true}, {file, "C.UTF-8", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.console + " " + c.locale);
    ::unlink(file.c_str());
    harness::DoorOptions o = options();
    if (!c.console.empty()) o.env.push_back("QUELMAR_CONSOLE=" + c.console);
    if (!c.locale.empty()) o.env.push_back("LC_ALL=" + c.locale);
    harness::Door d(o);
    toMenu(d);
    d.pump(100);
    d.hangUpLine();
    EXPECT_EQ(d.wait(), 0);
    std::string screen = c.toFile ? slurp(file) : d.console();
    EXPECT_EQ(screen.find(c.utf8 ? utf8Frame : frame) != std::string::npos, true) << esc(screen);
    EXPECT_EQ(screen.find(c.utf8 ? frame : utf8Frame), std::string::npos) << esc(screen);
    // The caller's CP437 line is byte for byte the same either way.
    EXPECT_NE(d.caller().find(frame), std::string::npos);
  }
}

}  // namespace

// ---- One line, one door ----------------------------------------------------------------

namespace {

// The lock file as the door writes it: the pid in ten bytes and a newline.
std::string lockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Whether the tty at path is in exclusive mode (as root the open succeeds
// all the same).
int exclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int on = -1;
  if (::ioctl(fd, TIOCGEXCL, &on) != 0) on = -1;
  ::close(fd);
  return on;
}

class LockedLine : public BoardCall {
 protected:
  harness::DoorOptions lineOptions(std::vector<std::string> args = {"/D", "/J:MENU.CFG"}) {
    harness::DoorOptions o = options(std::move(args));
    o.line = LineKind::Pty;
    o.env = {"QUELMAR_LOCKDIR=" + locks.path()};
    return o;
  }
  // /dev/pts/N: LCK..pts_N in the lock directory.
  std::string lockOf(const std::string& pty) {
    std::string name = pty.substr(5);
    std::replace(name.begin(), name.end(), '/', '_');
    return locks.file("LCK.." + name);
  }
  harness::TempDir locks{"quelmar-locks"};
};

TEST_F(LockedLine, SecondDoorOnTheSameLineIsRefusedAndTheFirstGoesOn) {
  harness::Door first(lineOptions());
  toMenu(first);
  std::string pty = first.com1();
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
  EXPECT_EQ(esc(slurp(lockOf(pty))), esc(lockText(first.pid())));
  EXPECT_EQ(exclusive(pty), 1);

  harness::DoorOptions o = lineOptions();
  o.line = LineKind::None;
  o.com1 = pty;
  harness::Door second(o);
  EXPECT_EQ(second.wait(), 0);
  std::string report =
      "COM1: " + pty + " is in use by process " + std::to_string(first.pid()) + " (lock " + lockOf(pty) + ")\r\n";
  EXPECT_NE(second.console().find(report), std::string::npos) << esc(second.console());
  EXPECT_NE(second.console().find("Carrier Dropped."), std::string::npos) << esc(second.console());

  // The first door still has its caller, alone, and its lock.
  EXPECT_EQ(esc(slurp(lockOf(pty))), esc(lockText(first.pid())));
  size_t before = first.caller().size();
  first.sendCaller("Q");
  ASSERT_TRUE(first.waitCaller("Returning To The BBS...", 5000, before)) << esc(first.caller());
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(::access(lockOf(pty).c_str(), F_OK), -1) << "lock left behind";
  EXPECT_EQ(exclusive(pty), 0);
}

TEST_F(LockedLine, LockIsReleasedOnEveryExitPath) {
  struct Case {
    const char* name;
    const char* menu;
    const char* keys;  // after the colour question (Y), at the menu
    int end;           // 0: keys only; -1: the caller hangs up; else a signal
    int status;
  };
  const Case cases[] = {
      {"caller quits", "/J:MENU.CFG", "Q", 0, 0},
      {"menu file missing", "/J:NOPE.CFG", "", 0, 1},
      {"carrier lost", "/J:MENU.CFG", "", -1, 0},
      {"SIGHUP from the board", "/J:MENU.CFG", "", SIGHUP, 0},
      {"SIGTERM from the board", "/J:MENU.CFG", "", SIGTERM, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Door d(lineOptions({"/D", c.menu}));
    std::string lock = lockOf(d.com1());
    ASSERT_TRUE(d.waitCaller("[Y/N] ")) << esc(d.caller());
    EXPECT_EQ(esc(slurp(lock)), esc(lockText(d.pid())));
    d.sendCaller("Y");
    if (*c.keys) {
      ASSERT_TRUE(d.waitCaller("SELECT: ")) << esc(d.caller());
      d.sendCaller(c.keys);
    }
    if (c.end == -1) d.hangUpLine();
    if (c.end > 0) d.signal(c.end);
    EXPECT_EQ(d.wait(), c.status) << esc(d.console());
    EXPECT_EQ(::access(lock.c_str(), F_OK), -1) << "lock left behind";
  }
}

// A crash removes the lock on its way out; SIGKILL leaves no way out.
TEST_F(LockedLine, AKilledDoorLeavesAStaleLockThatTheNextDoorRemoves) {
  harness::Door crashed(lineOptions());
  toMenu(crashed);
  std::string pty = crashed.com1();
  pid_t dead = crashed.pid();
  crashed.signal(SIGKILL);
  EXPECT_EQ(crashed.wait(), -SIGKILL);
  EXPECT_EQ(esc(slurp(lockOf(pty))), esc(lockText(dead)));

  harness::DoorOptions o = lineOptions();
  o.line = LineKind::None;
  o.com1 = pty;
  harness::Door next(o);
  ASSERT_TRUE(next.waitConsole("Current Player")) << esc(next.console());
  EXPECT_EQ(esc(slurp(lockOf(pty))), esc(lockText(next.pid())));
  next.signal(SIGHUP);
  EXPECT_EQ(next.wait(), 0);
  EXPECT_EQ(::access(lockOf(pty).c_str(), F_OK), -1);
}

TEST_F(LockedLine, WithoutALockDirectoryTheLineOpensAndTheSysopIsTold) {
  harness::DoorOptions o = lineOptions();
  o.env = {"QUELMAR_LOCKDIR=" + locks.path() + "/missing"};
  harness::Door d(o);
  toMenu(d);
  std::string told = "COM1: no lock file for " + d.com1() + " (cannot write in " + locks.path() +
                     "/missing: No such file or directory); opened without one\r\n";
  EXPECT_NE(d.console().find(told), std::string::npos) << esc(d.console());
  EXPECT_EQ(exclusive(d.com1()), 1);
  d.hangUpLine();
  EXPECT_EQ(d.wait(), 0);
}

}  // namespace

// ---- Where the board and the wiring disagree -------------------------------------------

namespace {

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST_F(BoardCall, SysopIsToldOnceWhenTheDropFileNamesAnotherPortThanTheWiredOne) {
  struct Case {
    const char* name;
    const char* port;  // DOOR.SYS line 2
    std::vector<std::string> args;
    const char* com1;     // "" : no COM1 in the environment
    const char* warning;  // "" : none
  };
  const Case cases[] = {
      {"board writes COM0:",
       "0",
       {"/D", "/J:MENU.CFG"},
       "fd:3",
       "COM1 is wired but the drop file names COM0: (local); put /C:1 before the drop-file switch"},
      {"board writes COM2",
       "2",
       {"/D", "/J:MENU.CFG"},
       "fd:3",
       "COM1 is wired but the drop file names COM2:; put /C:1 before the drop-file switch"},
      {"/C:2 on the command line",
       "1",
       {"/C:2", "/D", "/J:MENU.CFG"},
       "fd:3",
       "COM1 is wired but the command line names COM2:; use /C:1"},
      {"/L", "1", {"/L", "/N:Tester", "/J:MENU.CFG"}, "fd:3", "COM1 is wired but /L makes the call local"},
      {"no port named",
       "1",
       {"/N:Tester", "/Z:60", "/J:MENU.CFG"},
       "fd:3",
       "COM1 is wired but nothing names a COM port, so the call is local; add /C:1"},
      {"/C:1 before the drop file", "0", {"/C:1", "/D", "/J:MENU.CFG"}, "fd:3", ""},
      {"nothing wired", "0", {"/D", "/J:MENU.CFG"}, "", ""},
      {"door32.sys says local", "0", {"/D", "/J:MENU.CFG"}, "door32:DOOR32.SYS", ""},
  };
  dir.write("DOOR32.SYS", "0\r\n0\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("DOOR.SYS", std::string("Test Caller\r\n") + c.port + "\r\nx\r\n40\r\n");
    harness::DoorOptions o = options(c.args);
    if (*c.com1) o.com1 = c.com1;
    else o.line = LineKind::None;
    harness::Door d(o);
    // Where the door goes on to depends on the port (COM2 is /dev/ttyS1).
    ASSERT_TRUE(d.waitConsole(*c.warning ? c.warning : "[Y/N] ")) << esc(d.console());
    d.pump(100);
    if (*c.warning) {
      EXPECT_EQ(count(d.console(), std::string(c.warning) + "\r\n"), 1u) << esc(d.console());
    } else {
      EXPECT_EQ(d.console().find(" is wired but "), std::string::npos) << esc(d.console());
    }
    d.signal(SIGHUP);
    EXPECT_EQ(d.wait(), 0);
  }
}

}  // namespace

// ---- A sysop's second day ---------------------------------------------------------------

namespace {

// /C:2 and /C:4 keep IRQ 4 while the machine wires COM2 and COM4 on IRQ 3:
// no key ever arrives, so the sysop is told once how to fix it; with the
// fix the caller's key reaches the door.
TEST_F(BoardCall, PortOnAnotherIrqThanTheDoorListensOnIsToldOnce) {
  struct Case {
    std::string wiring;  // QUELMAR_COM2
    std::vector<std::string> args;
    const char* warning;  // "": none, and the caller's key arrives
  };
  const Case cases[] = {
      {"fd:3",
       {"/C:2", "/D", "/J:MENU.CFG"},
       "COM2 is on IRQ 3 but the door listens on IRQ 4 (/C keeps IRQ 4): use /I:3:02F8 instead of "
       "/C:2, or QUELMAR_COM2=...,irq=4"},
      {"fd:3",
       {"/I:4:02F8", "/D", "/J:MENU.CFG"},
       "COM2 is on IRQ 3 but the door listens on IRQ 4 (/I): use /I:3:02F8, or QUELMAR_COM2=...,irq=4"},
      {"fd:3,irq=4", {"/C:2", "/D", "/J:MENU.CFG"}, ""},
      {"fd:3", {"/I:3:02F8", "/D", "/J:MENU.CFG"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wiring + " " + c.args[0]);
    harness::DoorOptions o = options(c.args);
    o.com1 = "fd:3";  // COM1 on the same socket, never used
    o.env = {"QUELMAR_COM2=" + c.wiring};
    harness::Door d(o);
    ASSERT_TRUE(d.waitCaller("[Y/N] ")) << esc(d.console());
    d.sendCaller("Y");
    if (*c.warning) {
      d.pump(500);
      EXPECT_EQ(count(d.console(), std::string(c.warning) + "\r\n"), 1u) << esc(d.console());
      EXPECT_EQ(d.caller().find("SELECT: "), std::string::npos);
    } else {
      EXPECT_TRUE(d.waitCaller("SELECT: ")) << esc(d.console());
      EXPECT_EQ(d.console().find(" IRQ "), std::string::npos) << esc(d.console());
    }
    d.signal(SIGHUP);
    EXPECT_EQ(d.wait(), 0);
  }
}

// A DOOR.SYS left from an earlier call beside the DOOR32.SYS the board wrote
// for this one is never read: start-up error 22, logged, exit 0, and the
// caller sees nothing of the earlier caller. Written with it, it is read.
TEST_F(BoardCall, DropFileOlderThanTheWiredDoor32SysIsRefused) {
  for (bool stale : {true, false}) {
    SCOPED_TRACE(stale ? "left from an earlier call" : "written with DOOR32.SYS");
    dir.write("DOOR.SYS", "Earlier Caller\r\n1\r\nx\r\n40\r\n");
    dir.write("door32.sys", "2\r\n3\r\n38400\r\nTest BBS\r\n1\r\nTest Caller\r\nTest\r\n10\r\n38\r\nANSI\r\n1\r\n");
    if (stale) {
      timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimes(dir.file("DOOR.SYS").c_str(), hourAgo), 0);
    }
    ::unlink(dir.file("QUELMAR.ERR").c_str());
    harness::DoorOptions o = options();
    o.com1 = "door32:door32.sys,raw";
    std::string log = dir.file("calls.log");
    ::unlink(log.c_str());
    o.env = {"QUELMAR_LOG=" + log};
    harness::Door d(o);
    if (stale) {
      EXPECT_EQ(d.wait(), 0);
      std::string message = "Door.Sys is older than the DOOR32.SYS: left from an earlier call.";
      EXPECT_NE(d.console().find("ERROR 22\r\n" + message + "\r\n"), std::string::npos) << esc(d.console());
      EXPECT_NE(slurp(dir.file("QUELMAR.ERR")).find("ERROR 22\r\n" + message + "\r\n"), std::string::npos);
      EXPECT_NE(slurp(log).find("start-up error 22: " + message), std::string::npos) << slurp(log);
      EXPECT_EQ(d.console().find("Earlier Caller"), std::string::npos) << esc(d.console());
      EXPECT_EQ(d.caller(), "");
    } else {
      toMenu(d);
      EXPECT_TRUE(d.waitConsole("Current Player : Earlier Caller")) << esc(d.console());
      d.hangUpLine();
      EXPECT_EQ(d.wait(), 0);
    }
  }
}

// Drop-file messages join a directory that ends in / as Linux paths do.
TEST_F(BoardCall, DropFileMessagesJoinADirectoryEndingInASlash) {
  harness::TempDir node("quelmar-node");
  harness::DoorOptions o = options({"/S:" + node.path() + "/", "/J:MENU.CFG"});
  harness::Door d(o);
  EXPECT_EQ(d.wait(), 0);
  EXPECT_NE(d.console().find("Unable to find " + node.path() + "/Door.Sys."), std::string::npos) << esc(d.console());
}

// Each setting whose value the door does not take is named once with what it
// takes; the values it takes are matched without regard to case.
TEST_F(BoardCall, SettingsWithATypo) {
  dir.write("LF.CFG", "The Test Board\nText Files\nSixty lines\nSIXTY.TXT\n");
  std::string screen = dir.file("screen.log");
  struct Case {
    std::vector<std::string> env;
    std::string com1;
    const char* menu;
    const char* warning;  // "": none
    bool menuShown;
  };
  const Case cases[] = {
      {{"QUELMAR_TEXT=UNIX"}, "fd:3", "/J:LF.CFG", "", true},
      {{"QUELMAR_TEXT=Unix"}, "fd:3", "/J:LF.CFG", "", true},
      {{"QUELMAR_TEXT=dos"}, "fd:3", "/J:MENU.CFG", "", true},
      {{"QUELMAR_TEXT=yes"},
       "fd:3",
       "/J:MENU.CFG",
       "QUELMAR_TEXT=yes is not understood: it takes unix (a lone LF also ends a line) or dos (the default); "
       "the door reads DOS text",
       true},
      {{"QUELMAR_CONSOLE=,utf-8"},
       "fd:3",
       "/J:MENU.CFG",
       "QUELMAR_CONSOLE=,utf-8: \"utf-8\" is not understood: it takes [PATH][,utf8|,cp437]",
       true},
      {{"QUELMAR_CONSOLE=,UTF8"}, "fd:3", "/J:MENU.CFG", "", true},
      {{}, "fd:3,RAW", "/J:MENU.CFG", "", true},
      {{}, "FD:3,Utf8", "/J:MENU.CFG", "", true},
      {{}, "fd:3,rwa", "/J:MENU.CFG", "COM1: unknown option \"rwa\" (it takes telnet, raw, utf8, irq=N)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com1 + (c.env.empty() ? "" : " " + c.env[0]));
    harness::DoorOptions o = options({"/D", c.menu});
    o.com1 = c.com1;
    o.env = c.env;
    harness::Door d(o);
    if (c.menuShown) {
      ASSERT_TRUE(d.waitCaller("[Y/N] ")) << esc(d.console());
      d.sendCaller("N");
      ASSERT_TRUE(d.waitCaller("SELECT: ")) << esc(d.caller());
      EXPECT_NE(d.caller().find("Sixty lines"), std::string::npos) << esc(d.caller());
      d.hangUpLine();
    }
    EXPECT_EQ(d.wait(), 0);
    if (*c.warning) EXPECT_EQ(count(d.console(), std::string(c.warning) + "\r\n"), 1u) << esc(d.console());
    else EXPECT_EQ(d.console().find("not understood"), std::string::npos) << esc(d.console());
  }
}

// A console that is a file holds the last call alone, as a shell's > makes it.
TEST_F(BoardCall, ConsoleFileStartsAfreshWithEachCall) {
  std::string screen = dir.file("screen.log");
  dir.write("screen.log", std::string(100000, 'x'));
  harness::DoorOptions o = options();
  o.env = {"QUELMAR_CONSOLE=" + screen};
  harness::Door d(o);
  toMenu(d);
  d.hangUpLine();
  EXPECT_EQ(d.wait(), 0);
  std::string got = slurp(screen);
  EXPECT_EQ(got.find("xxxx"), std::string::npos) << got.size() << " bytes";
  EXPECT_EQ(got.rfind("\x1b[2J", 0), 0u) << esc(got.substr(0, 40));
}

}  // namespace
