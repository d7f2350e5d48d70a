// The built door's ways out and what it tells the sysop on them: every
// signal that ends it puts both terminals back, removes the line's lock and
// logs the call's end; a full file is runtime error 101; a standard error
// nobody reads never holds up the call; a console whose reader has gone is
// detached; ports and DOS paths outside their range; the reasons behind
// errors that the screens give in their own words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/door.h"

namespace {

using harness::Door;
using harness::DoorOptions;
using harness::esc;
using harness::LineKind;
using harness::readFile;

const char* const DropFile = "Test Caller\r\n1\r\nx\r\n40\r\n";

// The messages of the call log's lines (after "DATE TIME quelmar[PID] ").
std::vector<std::string> logMessages(const std::string& log) {
  std::vector<std::string> v;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    size_t at = l.find("] ");
    v.push_back(at == std::string::npos ? l : l.substr(at + 2));
  }
  return v;
}

class Exits : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir.path().c_str(), 0755);
    dir.write("DOOR.SYS", DropFile);
    dir.write("MENU.CFG", "Exit Board\r\nFiles\r\nOnly file\r\nONE.TXT\r\n");
    dir.write("ONE.TXT", "One line\r\n");
  }
  DoorOptions options(std::vector<std::string> args = {"/D", "/J:MENU.CFG"}) {
    DoorOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    o.env = {"QUELMAR_LOG=" + logPath()};
    return o;
  }
  std::string logPath() const { return logs.file("call.log"); }
  std::vector<std::string> log() const { return logMessages(readFile(logPath())); }

  harness::TempDir dir{"quelmar-exits"};
  harness::TempDir logs{"quelmar-exits-log"};
};

// A pipe whose reader never reads, filled up: a board that does not read
// the door's standard error. [0] stays with the test.
struct FullPipe {
  int fds[2] = {-1, -1};
  FullPipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    std::string chunk(4096, 'x');
    while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, flags);  // the door gets a blocking descriptor, as a board's
  }
  ~FullPipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

// A pipe the test reads after the end: a board that logs standard error.
struct ErrPipe {
  int fds[2] = {-1, -1};
  ErrPipe() {
    if (::pipe2(fds, O_CLOEXEC) == 0) ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~ErrPipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  std::string read() {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

// ---- Signals ------------------------------------------------------------------------------------

// Every signal whose default action ends a process ends the door by that
// signal, with the sysop's terminal and the caller's tty as they were, the
// line's lock gone and the call's end in the log.
TEST_F(Exits, EveryFatalSignalRestoresTheTerminalsAndRemovesTheLock) {
  const int signals[] = {SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGTRAP,
                         SIGSYS,  SIGSTKFLT, SIGPWR, SIGPOLL, SIGRTMIN + 2, SIGRTMAX, SIGSEGV};
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    std::remove(logPath().c_str());
    harness::TempDir locks("quelmar-exits-locks");
    DoorOptions o = options();
    o.line = LineKind::Pty;
    o.env.push_back("QUELMAR_LOCKDIR=" + locks.path());
    Door d(o);
    ASSERT_TRUE(d.waitCaller("[Y/N] ")) << esc(d.caller());
    std::string lock = locks.file("LCK.." + d.com1().substr(5));
    std::replace(lock.begin() + static_cast<long>(locks.path().size()) + 6, lock.end(), '/', '_');
    ASSERT_EQ(::access(lock.c_str(), F_OK), 0) << lock;
    ASSERT_EQ(d.consoleSettings().c_lflag & (ECHO | ICANON), 0u) << "the console is not raw yet";
    d.signal(sig);
    EXPECT_EQ(d.wait(5000), -sig);
    std::string why;
    EXPECT_TRUE(d.terminalRestored(&why)) << "sysop's terminal: " << why;
    EXPECT_TRUE(harness::sameSettings(d.lineSettings(), d.lineAtStart())) << "the line's settings";
    EXPECT_EQ(::access(lock.c_str(), F_OK), -1) << "lock left behind";
    std::string name = sig >= SIGRTMIN ? "SIGRTMIN+" + std::to_string(sig - SIGRTMIN)
                                       : std::string("SIG") + sigabbrev_np(sig);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "COM1 (" + d.com1() + ") \"Test Caller\" 0 min: fatal signal (" + name + ")");
  }
}

// A file at the size limit refuses the write: the error log's entry is
// runtime error 101 (a full disk), not death by SIGXFSZ; the signal sent
// on its own changes nothing.
TEST_F(Exits, AFileSizeLimitIsRuntimeError101) {
  ErrPipe err;
  DoorOptions o = options({"-L"});  // an unknown switch: the error log gets an entry
  o.wrapper = {"prlimit", "--fsize=20", "--"};
  o.errFd = err.fds[1];
  Door d(o);
  EXPECT_EQ(d.wait(5000), 101);
  EXPECT_NE(d.console().find("Runtime error 101: Disk write error"), std::string::npos) << esc(d.console());
  EXPECT_NE(err.read().find("cannot write QUELMAR.ERR: File too large\n"), std::string::npos);

  Door alive(options());
  ASSERT_TRUE(alive.waitCaller("[Y/N] "));
  alive.signal(SIGXFSZ);
  alive.sendCaller("Y");
  EXPECT_TRUE(alive.waitCaller("SELECT: ")) << esc(alive.caller());
  alive.sendCaller("Q");
  EXPECT_EQ(alive.wait(), 0);
}

// ---- Standard error that nobody reads ---------------------------------------------------------

// A warning at start-up (no lock directory) with the board's standard
// error pipe full: the caller gets the colour question at once, and the
// warning is in the call log.
TEST_F(Exits, AFullStandardErrorDoesNotDelayTheCall) {
  FullPipe full;
  DoorOptions o = options();
  o.line = LineKind::Pty;
  o.env.push_back("QUELMAR_LOCKDIR=" + dir.file("missing"));
  o.errFd = full.fds[1];
  Door d(o);
  EXPECT_TRUE(d.waitCaller("[Y/N] ", 1000)) << esc(d.caller());
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: ")) << esc(d.caller());
  d.sendCaller("Q");
  EXPECT_EQ(d.wait(3000), 0);
  auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("warning: COM1: no lock file for " + d.com1() + " (cannot write in " + dir.file("missing") +
                               ": No such file or directory); opened without one",
                           0),
            0u)
      << lines[0];
}

// A diagnostic far longer than a pipe holds (a 100 KB wiring) with the
// pipe full: the board's SIGTERM ends the door within a second, and the
// call log has the whole of it.
TEST_F(Exits, ALongDiagnosticOnAFullStandardErrorDoesNotOutliveSigterm) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::remove(logPath().c_str());
    FullPipe full;
    DoorOptions o = options();
    o.line = LineKind::None;
    std::string wiring = "/dev/" + std::string(100000, 'x');
    o.env.push_back("QUELMAR_COM1=" + wiring);
    o.errFd = full.fds[1];
    Door d(o);
    d.pump(500);
    d.markFault();
    d.signal(sig);
    EXPECT_EQ(d.wait(5000), 0);
    EXPECT_LT(d.sinceFault(), 1000);
    auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "COM1 (" + wiring + "): line not opened: cannot open " + wiring + ": File name too long");
  }
}

// A wiring with a line end and an escape sequence in it is reported on one
// line, the control bytes as \xNN, as in the call log.
TEST_F(Exits, AReportSendsNoControlsToStandardError) {
  ErrPipe err;
  DoorOptions o = options();
  o.line = LineKind::None;
  o.env.push_back("QUELMAR_COM1=/dev/x\n\x1b[2Jy");
  o.errFd = err.fds[1];
  Door d(o);
  EXPECT_EQ(d.wait(5000), 0);
  EXPECT_EQ(err.read(), "COM1: cannot open /dev/x\\x0A\\x1B[2Jy: No such file or directory\n");
}

// ---- A console whose reader goes away -----------------------------------------------------------

// The sysop watches through a pipe that closes after 300 bytes: the call
// goes on to its end, the caller gets exactly what a watched call gets,
// and the call log says once that the console was detached.
TEST_F(Exits, AConsolePipeThatClosesLeavesTheCallGoing) {
  auto call = [&](bool piped, std::string& caller) {
    DoorOptions o = options();
    o.fakeTime = harness::fixedClock();  // both calls show the same minutes left
    if (piped) o.wrapper = {"bash", "-c", "set -o pipefail; \"$0\" \"$@\" | head -c 300 >/dev/null"};
    Door d(o);
    if (!d.waitCaller("[Y/N] ")) return -2;
    d.sendCaller("Y");
    if (!d.waitCaller("SELECT: ")) return -3;
    d.pump(300);
    d.sendCaller("A");
    if (!d.waitCaller("END: ")) return -4;
    d.sendCaller("x");
    if (!d.waitCaller("SELECT: ", 5000, d.caller().rfind("END: "))) return -5;
    d.sendCaller("Q");
    int code = d.wait();
    caller = d.caller();
    return code;
  };
  std::string watched, piped;
  ASSERT_EQ(call(false, watched), 0);
  std::remove(logPath().c_str());
  EXPECT_EQ(call(true, piped), 0);
  EXPECT_EQ(esc(piped), esc(watched));
  auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "warning: console detached for the rest of the call: Broken pipe");
  EXPECT_EQ(lines[1], "COM1 (fd:3) \"Test Caller\" 0 min: caller quit");
}

// ---- Ports and paths ----------------------------------------------------------------------------

// A port outside 1-65535 is a wiring error: said on standard error and in
// the call log, and the line is not opened.
TEST_F(Exits, APortOutsideItsRangeIsAWiringError) {
  for (const char* wiring : {"listen:99999", "listen:0", "listen:127.0.0.1:65536", "tcp:127.0.0.1:0",
                             "tcp:127.0.0.1:70000"}) {
    SCOPED_TRACE(wiring);
    std::remove(logPath().c_str());
    DoorOptions o = options();
    o.line = LineKind::None;
    o.env.push_back(std::string("QUELMAR_COM1=") + wiring);
    Door d(o);
    std::string said = std::string("COM1: port must be 1 to 65535, got \"") + wiring + "\"";
    EXPECT_TRUE(d.waitConsole(said, 3000)) << esc(d.console());
    EXPECT_EQ(d.wait(5000), 0);
    EXPECT_EQ(d.console().find("waiting for a caller"), std::string::npos) << esc(d.console());
    auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], std::string("COM1 (") + wiring + "): line not opened: port must be 1 to 65535, got \"" +
                            wiring + "\"");
  }
}

// With QUELMAR_DRIVE_C, ".." at the drive's root stays there, for the
// drop file's directory, the menu (/J:) and a menu's path: the door finds
// the files under the drive, never the ones beside it.
TEST_F(Exits, DotDotStaysUnderTheDrive) {
  ::mkdir(dir.file("drive").c_str(), 0755);
  ::mkdir(dir.file("drive/node").c_str(), 0755);
  dir.write("drive/node/DOOR.SYS", "Inside Caller\r\n1\r\nx\r\n40\r\n");
  dir.write("drive/MENU.CFG", "Inside Board\r\nFiles\r\nOnly file\r\nC:\\..\\..\\ONE.TXT\r\n");
  dir.write("drive/ONE.TXT", "Inside text\r\n");
  // Beside the drive, where a ".." that climbs out would lead.
  ::mkdir(dir.file("node").c_str(), 0755);
  dir.write("node/DOOR.SYS", "Outside Caller\r\n1\r\nx\r\n40\r\n");
  dir.write("MENU.CFG", "Outside Board\r\nFiles\r\nOnly file\r\nC:\\..\\..\\ONE.TXT\r\n");
  dir.write("ONE.TXT", "Outside text\r\n");
  DoorOptions o = options({"/DC:\\..\\NODE\\", "/J:C:\\..\\..\\MENU.CFG"});
  o.cwd = dir.file("drive/node");
  o.env.push_back("QUELMAR_DRIVE_C=" + dir.file("drive"));
  Door d(o);
  ASSERT_TRUE(d.waitCaller("[Y/N] ")) << esc(d.caller()) << esc(d.console());
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: ")) << esc(d.caller());
  EXPECT_NE(d.caller().find("Inside Board"), std::string::npos) << esc(d.caller());
  EXPECT_NE(d.console().find("Inside Caller"), std::string::npos) << esc(d.console());
  d.sendCaller("A");
  ASSERT_TRUE(d.waitCaller("END: ")) << esc(d.caller());
  EXPECT_NE(d.caller().find("Inside text"), std::string::npos) << esc(d.caller());
  EXPECT_EQ(d.caller().find("Outside"), std::string::npos) << esc(d.caller());
  d.sendCaller("x");
  ASSERT_TRUE(d.waitCaller("SELECT: ", 5000, d.caller().rfind("END: ")));
  d.sendCaller("Q");
  EXPECT_EQ(d.wait(), 0);
}

// ---- Why: limits and permissions ----------------------------------------------------------------

// The sanitizers' runtime opens files of its own (to report), so a door
// built with them cannot run at a descriptor limit of four or five.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// Runs the door as another user than root (root may write anything), so a
// file's permissions count.
void asUnprivileged(DoorOptions& o) {
  if (::geteuid() != 0) return;
  o.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// The screens and exit codes stay as they were; the reason (the file and
// what the system said) goes to standard error (here a pipe a board reads)
// and to the call log.
TEST_F(Exits, LimitsAndPermissionsSayWhy) {
  struct Case {
    const char* name;
    std::function<void(DoorOptions&)> setUp;
    int exitCode;
    std::string screen;  // on the console
    std::string reason;  // on standard error and in the call log
    bool logged = true;  // the call log can be opened: no descriptor limit
  };
  ::chmod(logs.path().c_str(), 0777);
  const std::vector<Case> cases = {
      // The console's own descriptor and the line's leave none for the drop file.
      {"five descriptors",
       [](DoorOptions& o) { o.wrapper = {"prlimit", "--nofile=5", "--"}; },
       4,
       "Runtime error 4: Too many open files",
       "cannot open Door.Sys for reading and writing: Too many open files",
       false},
      // A local call: the console's descriptor leaves none for the menu.
      {"four descriptors",
       [](DoorOptions& o) {
         o.wrapper = {"prlimit", "--nofile=4", "--"};
         o.args = {"/L", "/N:Local_Sysop", "/J:MENU.CFG"};
         o.line = LineKind::None;
       },
       1,
       "MENU.CFG not found! ... Halting! Please Notify The Sysop!",
       "cannot open MENU.CFG for reading: Too many open files",
       false},
      {"a drop file that may be read but not written",
       [&](DoorOptions& o) {
         ::chmod(dir.path().c_str(), 0777);
         ::chmod(dir.file("DOOR.SYS").c_str(), 0444);
         asUnprivileged(o);
       },
       0,
       "Unable to find Door.Sys.  Check implementation or notify Sysop.",
       "cannot open Door.Sys (DOOR.SYS) for reading and writing: Permission denied"},
      {"a working directory that may not be written",
       [&](DoorOptions& o) {
         ::chmod(dir.path().c_str(), 0555);
         o.args = {"-L"};
         asUnprivileged(o);
       },
       5,
       "Runtime error 5: File access denied",
       "cannot open QUELMAR.ERR for appending: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (Sanitized && !c.logged) continue;
    std::remove(logPath().c_str());
    std::remove(dir.file("QUELMAR.ERR").c_str());
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("DOOR.SYS").c_str(), 0644);
    ErrPipe err;
    DoorOptions o = options();
    o.errFd = err.fds[1];
    c.setUp(o);
    Door d(o);
    if (o.line == LineKind::None && d.waitConsole("[Y/N] ", 2000)) d.sendConsole("Y");
    else if (d.waitCaller("[Y/N] ", 500)) d.sendCaller("Y");
    EXPECT_EQ(d.wait(5000), c.exitCode);
    EXPECT_NE(d.console().find(c.screen), std::string::npos) << esc(d.console());
    EXPECT_EQ(d.console().find(c.reason), std::string::npos) << "the screen stays as it was";
    std::string said = err.read();
    EXPECT_NE(said.find(c.reason + "\n"), std::string::npos) << esc(said);
    if (c.logged) {
      auto lines = log();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "warning: " + c.reason);
    }
  }
  ::chmod(dir.path().c_str(), 0755);
}

// ---- Where a board looks ------------------------------------------------------------------------

// A start-up error also goes to a standard error that is not the sysop's
// screen (a board's log); the error screen and QUELMAR.ERR stay as they
// are.
TEST_F(Exits, AStartUpErrorReachesTheBoardsLog) {
  ErrPipe err;
  DoorOptions o = options({"-L"});
  o.errFd = err.fds[1];
  Door d(o);
  EXPECT_EQ(d.wait(5000), 0);
  EXPECT_NE(d.console().find("\r\nERROR 2\r\nUnknown or incorrect argument on command line.\r\n"), std::string::npos)
      << esc(d.console());
  EXPECT_EQ(err.read(), "start-up error 2: Unknown or incorrect argument on command line.\n");
  EXPECT_NE(readFile(dir.file("QUELMAR.ERR")).find("\r\nERROR 2\r\nUnknown or incorrect argument on command line.\r\n"),
            std::string::npos);
}

// Launched inetd-style (the caller's socket on descriptors 0, 1 and 2),
// standard error goes nowhere: the one useful warning is in the call log,
// and nothing of it reaches the caller.
TEST_F(Exits, AWarningUnderInetdIsInTheCallLog) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  DoorOptions o = options({"/N:Guest", "/Z:60", "/J:MENU.CFG"});  // no /C:1
  o.line = LineKind::Inherited;
  o.lineTestFd = sv[0];
  o.lineFd = sv[1];
  o.lineAlsoOn = {0, 1, 2};
  o.com1 = "fd:0";
  Door d(o);
  d.pump(500);
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  EXPECT_EQ(esc(d.caller()), "");
  auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "warning: COM1 is wired but nothing names a COM port, so the call is local; add /C:1");
  EXPECT_EQ(lines[1], "local \"Guest\" 0 min: board signal (SIGTERM)");
}

// QUELMAR_LOG=syslog on a machine with no system logger: said once on
// standard error, and the call goes on.
TEST_F(Exits, AnUnreachableSystemLogIsReportedOnce) {
  if (::access("/dev/log", F_OK) == 0) GTEST_SKIP() << "this machine has a system logger";
  ErrPipe err;
  DoorOptions o = options();
  o.env = {"QUELMAR_LOG=syslog"};
  o.errFd = err.fds[1];
  Door d(o);
  ASSERT_TRUE(d.waitCaller("[Y/N] "));
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: "));
  d.sendCaller("Q");
  EXPECT_EQ(d.wait(), 0);
  EXPECT_EQ(err.read(),
            "QUELMAR_LOG=syslog: the system log cannot be reached (/dev/log: No such file or directory); nothing is "
            "logged\n");
}

}  // namespace
