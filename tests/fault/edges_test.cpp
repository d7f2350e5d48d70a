// The built door where its files and its process meet odd real-world
// things: a file that never ends (/dev/zero), a FIFO where a file should
// be, and a crash. Every case ends in bounded time with the right exit
// code and both terminals as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/door.h"
#include "harness/screen.h"

namespace {

using harness::Door;
using harness::DoorOptions;

const char* const DropFile = "Test Caller\r\n1\r\nx\r\n40\r\n";
const char* const MenuFile = "Edge Board\r\nFiles\r\nOnly file\r\nONE.TXT\r\n";

// A working directory with a drop file, a menu and its text file.
class Dir {
 public:
  Dir() {
    char tmpl[] = "/tmp/quelmar-edges-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    write("DOOR.SYS", DropFile);
    write("MENU.CFG", MenuFile);
    write("ONE.TXT", "One line\r\n");
  }
  ~Dir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    ::unlink(file(name).c_str());
    FILE* f = std::fopen(file(name).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  void linkTo(const std::string& name, const char* target) const {
    ::unlink(file(name).c_str());
    ASSERT_EQ(::symlink(target, file(name).c_str()), 0);
  }
  // The file as a line without end: /dev/zero, or a file of one 8 GB hole.
  void endless(const std::string& name, bool sparse) const {
    if (!sparse) return linkTo(name, "/dev/zero");
    write(name, "");
    ASSERT_EQ(::truncate(file(name).c_str(), 8LL << 30), 0);
  }
  void fifo(const std::string& name) const {
    ::unlink(file(name).c_str());
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0666), 0);
  }

 private:
  std::string path_;
};

DoorOptions inDir(const Dir& dir, std::vector<std::string> args = {"/D", "/J:MENU.CFG"}) {
  DoorOptions o;
  o.args = std::move(args);
  o.cwd = dir.path();
  return o;
}

// Runs f(0) .. f(n-1) a few at a time; each case takes a second or two.
void parallel(size_t n, const std::function<void(size_t)>& f) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < 6; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < n;) f(i);
    });
  for (auto& t : pool) t.join();
}

// Failures of cases run in parallel, reported at the end.
class Failures {
 public:
  ~Failures() {
    for (const auto& f : list_) ADD_FAILURE() << f;
  }
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_);
    list_.push_back(what);
  }

 private:
  std::mutex m_;
  std::vector<std::string> list_;
};

// The door's end after a fault: exit code 0 within about a second, the
// sysop's terminal restored, the line let go.
std::string endsCleanly(Door& d, int64_t maxMs) {
  int code = d.wait(maxMs + 3000);
  std::string why;
  if (code != 0) return harness::describeStatus(code);
  if (d.sinceFault() > maxMs) return "ended " + std::to_string(d.sinceFault()) + " ms after the fault";
  if (!d.terminalRestored(&why)) return "terminal not restored: " + why;
  if (!d.lineReleased()) return "line still held";
  return "";
}

// The bytes with the ANSI control sequences taken out.
std::string plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// ---- Files without end ------------------------------------------------------------

enum class Event { Hup, Term, HangUp };

// A signal or a hang-up ends a listing of /dev/zero as at any prompt.
TEST(Edges, ListingAFileWithoutEndStaysResponsive) {
  Failures failures;
  const Event events[] = {Event::Hup, Event::Term, Event::HangUp};
  parallel(std::size(events), [&](size_t i) {
    Event e = events[i];
    const char* names[] = {"SIGHUP", "SIGTERM", "hang-up"};
    std::string name = std::string("text file /dev/zero, ") + names[static_cast<int>(e)];
    Dir dir;
    dir.linkTo("ONE.TXT", "/dev/zero");
    Door d(inDir(dir));
    std::string problem;
    if (!d.waitCaller("[Y/N] ")) problem = "no colour question";
    d.sendCaller("Y");
    if (!d.waitCaller("SELECT: ")) problem = "no menu";
    d.sendCaller("a");
    d.pump(500);  // well into the read
    d.markFault();
    if (e == Event::Hup) d.signal(SIGHUP);
    if (e == Event::Term) d.signal(SIGTERM);
    if (e == Event::HangUp) d.hangUpLine();
    if (problem.empty()) problem = endsCleanly(d, 2000);
    if (!problem.empty()) failures.add(name + ": " + problem);
  });
}

// A drop file or menu file whose line does not end (/dev/zero, an 8 GB
// file that is one hole) is refused within a second: the drop file's error
// screen, or the menu file's "not found" screen and exit code 1.
TEST(Edges, ADropFileOrMenuWithoutEndIsRefusedAtOnce) {
  struct Case {
    const char* name;
    const char* file;
    bool sparse;
  };
  const Case cases[] = {
      {"drop file /dev/zero", "DOOR.SYS", false},
      {"drop file of one 8 GB hole", "DOOR.SYS", true},
      {"menu file /dev/zero", "MENU.CFG", false},
      {"menu file of one 8 GB hole", "MENU.CFG", true},
  };
  Failures failures;
  parallel(std::size(cases), [&](size_t i) {
    const Case& c = cases[i];
    auto fail = [&](const std::string& what) { failures.add(std::string(c.name) + ": " + what); };
    Dir dir;
    dir.endless(c.file, c.sparse);
    Door d(inDir(dir));
    d.markFault();
    int want = 0;
    if (std::string(c.file) == "MENU.CFG") {
      if (!d.waitCaller("[Y/N] ")) return fail("no colour question");
      d.sendCaller("Y");
      d.markFault();
      want = 1;
    }
    int code = d.wait(5000);
    if (code != want) return fail(harness::describeStatus(code));
    if (d.sinceFault() > 1000) fail("ended " + std::to_string(d.sinceFault()) + " ms after the start");
    if (want == 0 && d.console().find("ERROR 5\r\n") == std::string::npos) fail("no ERROR 5: " + d.console());
    if (want == 1 &&
        d.caller().find("MENU.CFG not found! ... Halting! Please Notify The Sysop!\r\n") == std::string::npos)
      fail("no menu error: " + d.caller());
  });
}

// A listing whose line has no end in sight (/dev/zero; an 8 GB file that is
// one hole): the door neither spins a core nor stops listening. A key from
// either side stops the listing as after any line: the line's first 80
// bytes, then the menu. The sparse file's hole is passed over, so its
// listing reaches the END prompt, where S is just a key.
TEST(Edges, AKeyStopsAListingOfALineWithoutEnd) {
  struct Case {
    const char* name;
    bool sparse;
    bool sysopsKey;
  };
  const Case cases[] = {
      {"/dev/zero, the caller's S", false, false},
      {"/dev/zero, the sysop's S", false, true},
      {"8 GB sparse file, the caller's S", true, false},
  };
  Failures failures;
  parallel(std::size(cases), [&](size_t i) {
    const Case& c = cases[i];
    auto fail = [&](const std::string& what) { failures.add(std::string(c.name) + ": " + what); };
    Dir dir;
    dir.endless("ONE.TXT", c.sparse);
    Door d(inDir(dir));
    if (!d.waitCaller("[Y/N] ")) return fail("no colour question");
    d.sendCaller("Y");
    if (!d.waitCaller("SELECT: ")) return fail("no menu");
    size_t from = d.caller().size();
    d.sendCaller("a");
    d.pump(300);  // well into the line
    long cpuBefore = d.cpuTicks();
    d.pump(2000);
    long cpu = d.cpuTicks() - cpuBefore;
    // Clock ticks of 10 ms: under a tenth of a core over the 2 s.
    if (cpu > 20) fail("the door used " + std::to_string(cpu * 10) + " ms of CPU in 2 s");
    if (c.sysopsKey) d.sendConsole("S");
    else d.sendCaller("S");
    d.markFault();
    if (!d.waitCaller("SELECT: ", 1000, from)) return fail("S not acted on within a second");
    std::string listed = d.caller().substr(from);
    std::string line = std::string(80, '\0') + "\r\n";
    if (listed.find(line) == std::string::npos) fail("the line's first 80 bytes not shown");
    bool ended = listed.find("END: ") != std::string::npos;
    if (ended != c.sparse) fail(ended ? "an END prompt for an endless line" : "no END prompt");
    d.sendCaller("q");
    if (d.wait(3000) != 0) fail("no clean end after Q");
  });
}

// ---- FIFOs ----------------------------------------------------------------------------

TEST(Edges, AFifoReadsAsAnEmptyFileAndNeverBlocks) {
  struct Case {
    const char* name;
    const char* fifo;  // which file is a FIFO
    bool writerHeld;   // the test holds a writer that sends nothing
  } cases[] = {
      {"drop file", "DOOR.SYS", false}, {"drop file, writer holding it open", "DOOR.SYS", true},
      {"menu file", "MENU.CFG", false}, {"menu file, writer holding it open", "MENU.CFG", true},
      {"text file", "ONE.TXT", false},  {"text file, writer holding it open", "ONE.TXT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dir dir;
    dir.fifo(c.fifo);
    int writer = -1;
    if (c.writerHeld) {
      int reader = ::open(dir.file(c.fifo).c_str(), O_RDONLY | O_NONBLOCK);
      writer = ::open(dir.file(c.fifo).c_str(), O_WRONLY | O_NONBLOCK);
      ::close(reader);
      ASSERT_GE(writer, 0);
    }
    Door d(inDir(dir));
    if (std::string(c.fifo) == "DOOR.SYS") {
      // An empty drop file: the fatal error screen, exit code 0.
      EXPECT_TRUE(d.waitConsole("Now returning to BBS.", 3000)) << d.console();
      EXPECT_NE(d.console().find("ERROR 5\r\n"), std::string::npos) << d.console();
      EXPECT_EQ(d.wait(3000), 0);
    } else {
      ASSERT_TRUE(d.waitCaller("[Y/N] ", 3000));
      d.sendCaller("N");
      ASSERT_TRUE(d.waitCaller("SELECT: ", 3000)) << d.caller();
      if (std::string(c.fifo) == "MENU.CFG") {
        // Empty name, title and one empty choice.
        std::string shown = plain(d.caller());
        EXPECT_NE(shown.find("\xBA" + std::string(50, ' ') + "\xBA \xB3\r\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("  <A>  \r\n  <Q>  Quit Back To BBS\r\n"), std::string::npos) << shown;
      } else {
        size_t from = d.caller().size();
        d.sendCaller("a");
        // An empty listing: straight to the end prompt.
        ASSERT_TRUE(d.waitCaller("END: <Any KEY To Continue>", 3000, from)) << d.caller().substr(from);
        EXPECT_EQ(d.caller().find("One line", from), std::string::npos);
      }
      // The door is at a prompt, not stuck in a file: a signal ends it.
      d.markFault();
      d.signal(SIGHUP);
      EXPECT_EQ(endsCleanly(d, 2000), "");
    }
    if (writer >= 0) ::close(writer);
  }
}

TEST(Edges, AFifoAsTheErrorLog) {
  // Without a reader the log cannot be opened: the runtime error at once.
  {
    Dir dir;
    dir.fifo("QUELMAR.ERR");
    Door d(inDir(dir, {"-L"}));
    d.markFault();
    EXPECT_EQ(d.wait(3000), 3);
    EXPECT_LT(d.sinceFault(), 2000);
    EXPECT_NE(d.console().find("Runtime error 3: Path not found\r\n"), std::string::npos) << d.console();
  }
  // With one, the entry goes to it as to a file.
  {
    Dir dir;
    dir.fifo("QUELMAR.ERR");
    int reader = ::open(dir.file("QUELMAR.ERR").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Door d(inDir(dir, {"-L"}));
    EXPECT_EQ(d.wait(3000), 0);
    char buf[512];
    ssize_t n = ::read(reader, buf, sizeof buf);
    ::close(reader);
    ASSERT_GT(n, 0);
    std::string entry(buf, static_cast<size_t>(n));
    EXPECT_EQ(entry.rfind("Abnormal termination of program at", 0), 0u) << entry;
    EXPECT_NE(entry.find("\r\nERROR 2\r\nUnknown or incorrect argument on command line.\r\n\r\n"), std::string::npos)
        << entry;
  }
}

// ---- Crashes --------------------------------------------------------------------------

TEST(Edges, ACrashRestoresBothTerminalsAndDiesByItsSignal) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    Dir dir;
    // The caller's line is a tty: a pty whose far end the test holds.
    DoorOptions o = inDir(dir);
    o.line = harness::LineKind::Pty;
    Door d(o);
    ASSERT_TRUE(d.waitCaller("[Y/N] ")) << d.caller();
    ASSERT_EQ(d.lineSettings().c_lflag & (ECHO | ICANON), 0u) << "the line is not in raw mode yet";
    ASSERT_EQ(d.consoleSettings().c_lflag & (ECHO | ICANON), 0u) << "the console is not in raw mode yet";
    d.signal(sig);
    EXPECT_EQ(d.wait(5000), -sig);
    std::string why;
    EXPECT_TRUE(d.terminalRestored(&why)) << "sysop's terminal: " << why;
    EXPECT_TRUE(harness::sameSettings(d.lineSettings(), d.lineAtStart())) << "the line's settings";
  }
}

// ---- Text files that talk to the terminal -----------------------------------------------

TEST(Edges, ATextFileCannotReprogramTheSysopsTerminal) {
  Dir dir;
  const std::string text =
      "Title\x1b]0;owned\a here\r\n"
      "Clip\x1b]52;c;ZWNobyBvd25lZA==\x1b\\board\r\n"
      "Query\x1b[6n\x1b[c\x1b[>c\x1bP$qm\x1b\\\x1b_apc\x1b\\ done\r\n"
      "\x1b[1;33mColour\x1b[0m stays\r\n";
  dir.write("ONE.TXT", text);
  Door d(inDir(dir));
  ASSERT_TRUE(d.waitCaller("[Y/N] "));
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: "));
  size_t from = d.caller().size(), consoleFrom = d.console().size();
  d.sendCaller("a");
  ASSERT_TRUE(d.waitCaller("END: <Any KEY To Continue>", 5000, from)) << d.caller().substr(from);
  ASSERT_TRUE(d.waitConsole("END: <Any KEY To Continue>", 5000, consoleFrom));
  // The caller gets the file as it is.
  EXPECT_NE(d.caller().find(text, from), std::string::npos) << d.caller().substr(from);
  // The sysop sees the text, and no string or query reaches the terminal.
  std::string local = d.console().substr(consoleFrom);
  for (const char* s : {"\x1b]", "\x1bP", "\x1b_", "\x1b[6n", "\x1b[c", "\x1b[>c", "owned", "ZWNo"})
    EXPECT_EQ(local.find(s), std::string::npos) << "found " << s << " in " << local;
  harness::Screen screen;
  screen.feed(d.console());
  std::string all = screen.text();
  for (const char* s : {"Title here", "Clipboard", "Query done", "Colour stays"})
    EXPECT_NE(all.find(s), std::string::npos) << s << " not on\n" << all;
  d.signal(SIGHUP);
  EXPECT_EQ(d.wait(3000), 0);
}

// ---- Closed standard descriptors ------------------------------------------------------

// Started by a launcher that closed some of descriptors 0, 1 and 2: the
// line opened later must not take one of them, or the console's output
// would reach the caller. The caller gets exactly what it gets otherwise.
TEST(Edges, ClosedStandardDescriptorsKeepTheConsoleOffTheLine) {
  using harness::LineKind;
  struct Case {
    const char* name;
    LineKind line;
    const char* closing;  // the launcher's redirections
  } cases[] = {
      {"device line, fd 1 closed", LineKind::Pty, ">&-"},
      {"tcp: line, fd 1 closed", LineKind::Connect, ">&-"},
      {"device line, fds 0, 1 and 2 closed", LineKind::Pty, "<&- >&- 2>&-"},
      {"tcp: line, fds 1 and 2 closed", LineKind::Connect, ">&- 2>&-"},
  };
  // The caller's bytes from the start to the menu.
  auto toMenu = [](LineKind line, const char* closing, std::string* console) {
    Dir dir;
    DoorOptions o = inDir(dir);
    o.line = line;
    if (closing) o.wrapper = {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + closing};
    Door d(o);
    if (line == LineKind::Connect && !d.acceptDoor()) return std::string("no connection");
    if (!d.waitCaller("[Y/N] ")) return "no colour question: " + d.caller();
    d.sendCaller("Y");
    if (!d.waitCaller("SELECT: ")) return "no menu: " + d.caller();
    d.pump(200);
    std::string got = d.caller();
    d.signal(SIGHUP);
    if (int code = d.wait(3000); code != 0) return "ended with " + harness::describeStatus(code);
    if (console) *console = d.console();
    return got;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string console;
    std::string expected = toMenu(c.line, nullptr, &console);
    ASSERT_NE(console.find("Current Player"), std::string::npos) << "no status line on the console";
    EXPECT_EQ(toMenu(c.line, c.closing, nullptr), expected);
  }
}

// ---- Clock steps ----------------------------------------------------------------------

// Summer time starts, and ends, while a caller waits at the menu: the local
// clock jumps from 02:00 to 03:00 in March and from 03:00 back to 02:00 in
// October, and the door must neither ring the bell nor end the call for it.
TEST(Edges, ASummerTimeChangeEndsNoWait) {
  if (harness::faketimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed";
  Dir dir;
  // LeadSeconds before 01:00 UTC, when the clocks change: time to reach the
  // menu first. 02:59:5x in October is there twice in Berlin (a local start
  // would be read as the later one), so that clock is set as an offset from
  // now.
  constexpr int LeadSeconds = 4, WaitAfterSeconds = 3;
  const int64_t changes[] = {1774746000, 1792890000};  // 2026-03-29 and 2026-10-25, 01:00:00 UTC
  const std::string starts[] = {"@2026-03-29 01:59:" + std::to_string(60 - LeadSeconds),
                                "-" + std::to_string(std::time(nullptr) - (changes[1] - LeadSeconds))};
  int64_t started = harness::nowMs();
  std::vector<std::unique_ptr<Door>> doors;
  std::vector<size_t> from, consoleFrom;
  for (const std::string& start : starts) {
    DoorOptions o = inDir(dir);
    o.fakeTime = start;
    o.env = {"TZ=Europe/Berlin", "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    doors.push_back(std::make_unique<Door>(o));
  }
  for (size_t i = 0; i < doors.size(); ++i) {
    Door& d = *doors[i];
    SCOPED_TRACE(starts[i]);
    ASSERT_TRUE(d.waitCaller("[Y/N] "));
    d.sendCaller("Y");
    ASSERT_TRUE(d.waitCaller("SELECT: "));
    from.push_back(d.caller().size());
    consoleFrom.push_back(d.console().size());
  }
  ASSERT_LT(harness::nowMs() - started, LeadSeconds * 1000) << "the menu came after the change";
  // Both wait side by side until a few seconds past the change.
  while (harness::nowMs() - started < (LeadSeconds + WaitAfterSeconds) * 1000)
    for (auto& d : doors) d->pump(50);
  for (size_t i = 0; i < doors.size(); ++i) {
    Door& d = *doors[i];
    SCOPED_TRACE(starts[i]);
    EXPECT_EQ(d.caller().substr(from[i]), "");
    EXPECT_EQ(d.console().find("No input", consoleFrom[i]), std::string::npos) << d.console().substr(consoleFrom[i]);
    // The door still answers.
    d.sendCaller("q");
    EXPECT_TRUE(d.waitCaller("Returning To The BBS...", 3000, from[i])) << d.caller().substr(from[i]);
    EXPECT_EQ(d.wait(3000), 0);
  }
}

}  // namespace
