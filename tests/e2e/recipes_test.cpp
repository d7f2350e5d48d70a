// The recipes for running the door from a Linux board (docs/boards.md) and
// the README's own commands, each run as written, with the programs they
// name (socat, xinetd, systemd-socket-activate, telnet, luit): the command
// lines are read from the documents and the service files from examples/;
// the test puts in only its own directories, port, account and the built
// program's path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "expect.h"
#include "harness.h"

using e2e::Door;
using e2e::DoorOptions;
using e2e::esc;
using e2e::Screen;
using harness::LineKind;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string source(const std::string& name) { return readFile(std::string(QUELMAR_SOURCE_DIR) + "/" + name); }

std::string replaced(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// The minutes the last menu showed; a minute that turns over during the
// call counts one less than the time given (60 minutes show as 50, or 49).
int minutesShown(const std::string& got, int given) {
  size_t at = got.rfind("You have ");
  int shown = at == std::string::npos ? -9999 : std::atoi(got.c_str() + at + 9);
  EXPECT_TRUE(shown == given || shown == given - 1) << shown << " minutes shown, " << given << " given";
  return shown;
}

// The one command line in a document that begins with start: a line of a
// code block, or else a `code span` in the text.
std::string documentCommand(const std::string& document, std::string_view start) {
  std::istringstream in(document);
  std::vector<std::string> found, spans;
  bool block = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      block = !block;
    } else if (block) {
      if (line.starts_with(start)) found.push_back(line);
    } else {
      for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
        size_t close = line.find('`', open + 1);
        if (close == std::string::npos) break;
        std::string span = line.substr(open + 1, close - open - 1);
        if (span.starts_with(start)) spans.push_back(span);
        open = close;
      }
    }
  }
  if (found.empty()) found = spans;
  EXPECT_EQ(found.size(), 1u) << "command lines beginning with " << start;
  return found.empty() ? std::string() : found[0];
}

std::string readmeCommand(std::string_view start) {
  static const std::string readme = source("README.md");
  return documentCommand(readme, start);
}

// A command of the board recipes.
std::string boardCommand(std::string_view start) {
  static const std::string boards = source("docs/boards.md");
  return documentCommand(boards, start);
}

bool haveProgram(const char* name) { return !harness::findProgram(name).empty(); }
#define NEED(program, package) \
  ASSERT_TRUE(haveProgram(program)) << program << " is missing: make deps installs the Debian package " package

// Runs a program to its end; returns its exit status and its output (both streams).
int run(const std::vector<std::string>& argv, std::string& output, const harness::TempDir& dir) {
  std::string path = dir.file("output");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  harness::Spawn s;
  s.argv = argv;
  s.env = harness::childEnvironment({});
  s.out = s.err = fd;
  harness::Process p(s);
  close(fd);
  int status = p.wait(30000);
  output = readFile(path);
  return status;
}

// The sample menu as the README's examples use it.
const expect::Menu sampleMenu{"The Lantern Harbour BBS",
                              "Bulletins, News and Help",
                              {{"Welcome and board rules", "WELCOME.TXT"},
                               {"Board news (a long one, read it page by page)", "NEWS.TXT"},
                               {"How to use this menu", "HELP.TXT"}}};

class Recipe : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"MENU.CFG", "WELCOME.TXT", "NEWS.TXT", "HELP.TXT"})
      doorDir.write(name, source(std::string("examples/") + name));
    // The standard 52-line DOOR.SYS a Linux board writes, with the COM0:
    // some write for a telnet caller.
    std::istringstream in(source("tests/fixtures/door/DOOR.SYS"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_EQ(lines.size(), 52u);
    lines[0] = "COM0:\r";
    lines[9] = "Jane Caller\r";
    lines[18] = "40\r";
    std::string doorSys;
    for (auto& l : lines) doorSys += l + "\n";
    nodeDir.write("DOOR.SYS", doorSys);
  }

  // A README command with the test's directories and port.
  std::string local(std::string command) const {
    command = replaced(command, "/srv/bbs/doors/quelmar", doorDir.path());
    command = replaced(command, "/srv/bbs/node1", nodeDir.path());
    command = replaced(command, "/usr/local/bin/quelmar", harness::doorProgram());
    return replaced(command, "2323", std::to_string(port));
  }

  DoorOptions options(const std::string& command, LineKind line = LineKind::External) const {
    DoorOptions o;
    o.command = {"sh", "-c", command};
    o.cwd = doorDir.path();
    o.line = line;
    o.port = port;
    o.env = {"QUELMAR_LOG=" + callLog()};
    return o;
  }

  std::string callLog() const { return doorDir.file("calls.log"); }
  // The call log's lines, without their date, time and pid.
  std::string calls() const {
    std::istringstream in(readFile(callLog()));
    std::string out;
    for (std::string l; std::getline(in, l);) {
      size_t at = l.find("] ");
      out += (at == std::string::npos ? l : l.substr(at + 2)) + "\n";
    }
    return out;
  }

  harness::TempDir doorDir{"quelmar-door"}, nodeDir{"quelmar-node"};
  int port = harness::freePort();
};

// A whole call: the colour question, the menu, Q. Returns the bytes the
// caller must have received (on a line without telnet).
std::string callToTheEnd(Door& d, int minutes, bool statusLine = true) {
  EXPECT_TRUE(d.waitCaller("[Y/N] ", 10000)) << esc(d.caller()) << esc(d.console());
  d.sendCaller("Y");
  EXPECT_TRUE(d.waitCaller("SELECT: ")) << esc(d.caller());
  d.pump(100);
  d.sendCaller("Q");
  EXPECT_TRUE(d.waitCaller("Returning To The BBS...")) << harness::tail(d.caller());
  expect::Stream s;
  s.statusLine = statusLine;
  expect::colorQuestion(s, true);
  expect::menuScreen(s, sampleMenu, minutesShown(d.caller(), minutes));
  expect::echo(s, 'Q');
  expect::closingBox(s);
  return s.out;
}

// The menu screen up to its prompt as a BBS terminal shows it.
std::string menuAsShown(int minutes) {
  expect::Stream s;
  expect::colorQuestion(s, true);
  expect::menuScreen(s, sampleMenu, minutes);
  Screen want;
  want.feed(s.out.substr(0, s.out.rfind("SELECT: ")));
  return want.text();
}

// The screens a telnet client showed: the menu, then the end of the call,
// each as the CP437 terminal renders what the door sends, and the caller
// saw nothing of the sysop's screen.
void expectTelnetCall(const std::string& got, int minutes, const std::string& name) {
  size_t menuEnd = got.find("SELECT: ");
  ASSERT_NE(menuEnd, std::string::npos) << esc(got);
  Screen shown;
  shown.feed(got.substr(0, menuEnd));
  EXPECT_EQ(shown.text(), menuAsShown(minutesShown(got.substr(0, menuEnd), minutes)));
  EXPECT_EQ(got.find("Current Player"), std::string::npos) << esc(got);
  EXPECT_EQ(got.find(name), std::string::npos) << "the sysop's status line reached the caller";
  size_t question = got.find("Do you want color? [Y/N] ");
  EXPECT_NE(question, std::string::npos);
  EXPECT_EQ(got.find("Do you want color?", question + 1), std::string::npos) << "the question came twice";
  EXPECT_NE(got.find("Returning To The BBS..."), std::string::npos) << harness::tail(got);
}

// A call through a real telnet client: Y, the menu, Q.
void telnetCall(Door& d, const std::vector<std::string>& client = {"telnet", "127.0.0.1"}) {
  ASSERT_TRUE(d.connectTelnet(10000, client)) << esc(d.console());
  ASSERT_TRUE(d.waitCaller("[Y/N] ", 10000)) << esc(d.caller());
  d.pump(300);  // the negotiation settles
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: ")) << esc(d.caller());
  d.pump(100);
  d.sendCaller("Q");
  EXPECT_TRUE(d.waitCaller("Returning To The BBS...")) << harness::tail(d.caller());
  d.pump(300);
}

// Ends a launcher that serves callers until it is told to stop.
int stopLauncher(Door& d) {
  kill(-d.pid(), SIGTERM);
  return d.wait(5000);
}

// ---- The board hands over the caller ----------------------------------------------

// socat plays the board: it runs the README's two lines with the caller's
// connection on descriptors 0 and 1 (and the sysop's terminal on 2). The
// drop file says COM0:; /C:1 before /S keeps the caller on COM1.
TEST_F(Recipe, BoardHandsTheConnectionOnDescriptorsZeroAndOne) {
  NEED("socat", "socat");
  std::string command = local(boardCommand("QUELMAR_COM1=fd:0 quelmar /C:1 /S:/srv/bbs/node1 "));
  doorDir.write("board.sh", "cd " + doorDir.path() + "\n" + command + "\n");
  for (bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "QUELMAR_CONSOLE names a terminal to watch on" : "QUELMAR_CONSOLE unset");
    DoorOptions o = options("");
    o.command = {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                 "EXEC:sh " + doorDir.file("board.sh") + ",nofork"};
    o.consoleNamed = watched;
    auto d = std::make_unique<Door>(o);
    ASSERT_TRUE(d->connectTcp(10000));
    std::string want = callToTheEnd(*d, 38);
    EXPECT_EQ(d->wait(), 0);
    EXPECT_EQ(esc(d->caller()), esc(want));
    // The sysop's screen: on the terminal named, else nowhere (the
    // console pty is the door's standard error here, and socat's).
    if (watched) EXPECT_NE(d->console().find("Current Player : Jane Caller"), std::string::npos) << esc(d->console());
    else EXPECT_EQ(d->console().find("Current Player"), std::string::npos) << esc(d->console());
  }
  EXPECT_EQ(calls(),
            "COM1 (fd:0) \"Jane Caller\" 0 min: caller quit\n"
            "COM1 (fd:0) \"Jane Caller\" 0 min: caller quit\n");
}

// The same with /C:1 after the drop-file switch: the drop file's COM0:
// wins, the caller sees nothing, and the door says why on standard error
// (the sysop's terminal under socat) until the board gives up on it.
TEST_F(Recipe, BoardCom0WinsOverALaterC1) {
  NEED("socat", "socat");
  std::string command = local(boardCommand("QUELMAR_COM1=fd:0 quelmar /C:1 /S:/srv/bbs/node1 "));
  std::string drop = "/S:" + nodeDir.path();
  ASSERT_NE(command.find("/C:1 " + drop), std::string::npos) << command;
  command = replaced(command, "/C:1 " + drop, drop + " /C:1");
  doorDir.write("board.sh", "cd " + doorDir.path() + "\n" + command + "\n");
  DoorOptions o = options("");
  o.command = {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
               "EXEC:sh " + doorDir.file("board.sh") + ",nofork"};
  auto d = std::make_unique<Door>(o);
  ASSERT_TRUE(d->connectTcp(10000));
  EXPECT_TRUE(d->waitConsole(
      "COM1 is wired but the drop file names COM0: (local); put /C:1 before the drop-file switch", 10000))
      << esc(d->console());
  d->pump(500);
  EXPECT_EQ(esc(d->caller()), "");
  // The board's shell and the door both get the signal; the door ends
  // as on any board signal.
  kill(-d->pid(), SIGTERM);
  d->wait();
  for (int i = 0; i < 200 && calls().find(" min: ") == std::string::npos; ++i) usleep(10000);
  // The warning, lost with standard error, is in the call log.
  EXPECT_EQ(calls(),
            "warning: COM1 is wired but the drop file names COM0: (local); put /C:1 before the drop-file switch\n"
            "local \"Jane Caller\" 0 min: board signal (SIGTERM)\n");
}

// A board of today: DOOR32.SYS alone names the caller's socket (a telnet
// connection, descriptor 3 here), the caller and the minutes left.
TEST_F(Recipe, BoardWritesDoor32Sys) {
  ::unlink(nodeDir.file("DOOR.SYS").c_str());
  nodeDir.write("door32.sys",
                "2\r\n3\r\n38400\r\nMystic BBS 1.12\r\n1\r\nJane Caller\r\nJane\r\n"
                "10\r\n40\r\n1\r\n1\r\n");
  std::string command = local(boardCommand("QUELMAR_COM1=door32:"));
  int pair[2];
  harness::loopbackPair(pair);
  DoorOptions o = options(command, LineKind::Inherited);
  o.lineTestFd = pair[0];
  o.lineFd = pair[1];
  auto d = std::make_unique<Door>(o);
  std::string want = callToTheEnd(*d, 38);
  EXPECT_EQ(d->wait(), 0);
  // Connection type 2: the door offers the telnet options first, then the
  // call as on any line.
  std::string got = d->caller();
  size_t start = 0;
  while (start + 2 < got.size() && got[start] == '\xFF') start += 3;
  EXPECT_GT(start, 0u) << "no telnet negotiation: " << esc(got.substr(0, 40));
  EXPECT_EQ(esc(got.substr(start)), esc(want));
  EXPECT_EQ(calls(), "COM1 (door32:" + nodeDir.file("door32.sys") + ") \"Jane Caller\" 0 min: caller quit\n");
}

// Synchronet's way with a standard-I/O door: the caller is a pty on the
// door's standard input, output and error, its controlling terminal, in
// the pty's default (cooked) mode. The sysop watches on QUELMAR_CONSOLE.
TEST_F(Recipe, StandardIoDoorOnAPseudoTerminal) {
  std::string command = local(boardCommand("QUELMAR_COM1=stdio quelmar "));
  auto d = std::make_unique<Door>(options(command, LineKind::Stdio));
  std::string want = callToTheEnd(*d, 38);
  EXPECT_EQ(d->wait(), 0);
  EXPECT_EQ(esc(d->caller()), esc(want));
  EXPECT_NE(d->console().find("Current Player : Jane Caller"), std::string::npos) << esc(d->console());
  EXPECT_TRUE(harness::sameSettings(d->lineSettings(), d->lineAtStart())) << "the caller's pty was not restored";
  EXPECT_EQ(calls(), "COM1 (stdio) \"Jane Caller\" 0 min: caller quit\n");
}

// A serial line: the door on one end of socat's pty pair, the caller's
// terminal program on the other; the README's modem line and its socat
// line both, the drop file naming COM1: as for a serial caller.
TEST_F(Recipe, SerialLineThroughASocatPtyPair) {
  NEED("socat", "socat");
  std::string doorSys = readFile(nodeDir.file("DOOR.SYS"));
  nodeDir.write("DOOR.SYS", "COM1:" + doorSys.substr(5));
  std::string pair = boardCommand("socat -d -d pty,");
  ASSERT_TRUE(pair.ends_with(" &")) << pair;
  pair = replaced(pair.substr(0, pair.size() - 2), "/tmp/", doorDir.path() + "/");
  std::string ends[2] = {doorDir.file("ttyV0"), doorDir.file("ttyV1")};
  struct Case {
    const char* start;
    std::string device;
  } cases[] = {{"QUELMAR_COM1=/dev/ttyS0 ", "/dev/ttyS0"}, {"QUELMAR_COM1=/tmp/ttyV0 ", "/tmp/ttyV0"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.start);
    harness::Spawn s;
    s.argv = {"sh", "-c", "exec " + pair};
    s.env = harness::childEnvironment({});
    for (auto& e : ends) unlink(e.c_str());
    harness::Process socat(s);
    for (int i = 0; i < 500 && (access(ends[0].c_str(), F_OK) != 0 || access(ends[1].c_str(), F_OK) != 0); ++i)
      usleep(10000);
    int caller = open(ends[1].c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(caller, 0) << ends[1];
    std::string command = replaced(local(boardCommand(c.start)), c.device, ends[0]);
    DoorOptions o = options(command);
    o.lineTestFd = caller;
    auto d = std::make_unique<Door>(o);
    std::string want = callToTheEnd(*d, 38);
    EXPECT_EQ(d->wait(), 0);
    EXPECT_EQ(esc(d->caller()), esc(want));
  }
  std::string line = "COM1 (" + ends[0] + ") \"Jane Caller\" 0 min: caller quit\n";
  EXPECT_EQ(calls(), line + line);
}

// ---- Several nodes --------------------------------------------------------------------

// Node 1 on COM1 and node 2 on COM1 or COM2 at once, each through socat as
// the board, with the switches the recipes give each node.
TEST_F(Recipe, TwoNodesAtOnceWithTheirOwnSwitches) {
  NEED("socat", "socat");
  harness::TempDir node2("quelmar-node2");
  std::string doorSys = readFile(nodeDir.file("DOOR.SYS"));
  std::string first = local(boardCommand("QUELMAR_COM1=fd:0 quelmar /C:1 /S:/srv/bbs/node1 "));
  for (const char* second : {"QUELMAR_COM1=fd:0 quelmar /C:1 /S:/srv/bbs/node2 ", "QUELMAR_COM2=fd:0 quelmar ",
                             "QUELMAR_COM2=fd:0,irq=4 quelmar "}) {
    SCOPED_TRACE(second);
    node2.write("DOOR.SYS", replaced(replaced(doorSys, "Jane Caller", "John Second"), "COM0:", "COM2:"));
    std::string command = replaced(local(boardCommand(second)), "/srv/bbs/node2", node2.path());
    int port2 = harness::freePort();
    std::vector<std::unique_ptr<Door>> doors;
    for (auto [cmd, p] : {std::pair{first, port}, std::pair{command, port2}}) {
      std::string script = doorDir.file("node" + std::to_string(doors.size() + 1) + ".sh");
      doorDir.write(script.substr(script.rfind('/') + 1), "cd " + doorDir.path() + "\n" + cmd + "\n");
      DoorOptions o = options("");
      o.port = p;
      o.command = {"socat", "TCP-LISTEN:" + std::to_string(p) + ",bind=127.0.0.1,reuseaddr",
                   "EXEC:sh " + script + ",nofork"};
      doors.push_back(std::make_unique<Door>(o));
      ASSERT_TRUE(doors.back()->connectTcp(10000));
    }
    for (auto& d : doors) ASSERT_TRUE(d->waitCaller("[Y/N] ", 10000)) << esc(d->console());
    for (auto& d : doors) d->sendCaller("Y");
    for (auto& d : doors) ASSERT_TRUE(d->waitCaller("SELECT: ")) << esc(d->caller()) << esc(d->console());
    for (auto& d : doors) d->sendCaller("Q");
    for (auto& d : doors) EXPECT_TRUE(d->waitCaller("Returning To The BBS...")) << harness::tail(d->caller());
    for (auto& d : doors) EXPECT_EQ(d->wait(), 0);
    EXPECT_EQ(doors[1]->console().find(" IRQ "), std::string::npos) << esc(doors[1]->console());
  }
}

// ---- The boards' own recipes --------------------------------------------------------

// The strings of a configuration line such as [ "a", "b" ].
std::vector<std::string> quotedWords(const std::string& line) {
  std::vector<std::string> out;
  std::regex quoted("\"([^\"]*)\"");
  for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// A drop file as a board writes it for native doors: LF alone.
std::string lfOnly(std::string text) { return replaced(text, "\r\n", "\n"); }

// Makes a left-over DOOR.SYS look as if an earlier call wrote it an hour ago.
void fromAnEarlierCall(const std::string& path) {
  timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimes(path.c_str(), hourAgo), 0);
}

// ENiGMA's io: stdio runs the door in a pty with an environment of its own
// (no QUELMAR_ settings but the test's log), the args as the snippet gives
// them with {dropFileDir} filled in, its encoding utf8 taking the door's
// UTF-8 to the caller. The environment's wiring is wrong on purpose: the
// command line's wins.
TEST_F(Recipe, EnigmaRunsTheDoorInAPty) {
  std::vector<std::string> args = quotedWords(boardCommand("        args: [ \"QUELMAR_COM1=stdio"));
  ASSERT_EQ(args.size(), 4u);
  for (auto& a : args) a = replaced(a, "{dropFileDir}", nodeDir.path());
  DoorOptions o = options("", LineKind::Stdio);
  o.command.clear();
  o.args = args;
  o.com1 = "/nonexistent/tty";
  auto d = std::make_unique<Door>(o);
  ASSERT_TRUE(d->waitCaller("[Y/N] ", 10000)) << esc(d->console());
  d->sendCaller("Y");
  ASSERT_TRUE(d->waitCaller("SELECT: ")) << esc(d->caller());
  d->pump(100);
  d->sendCaller("Q");
  EXPECT_TRUE(d->waitCaller("Returning To The BBS...")) << harness::tail(d->caller());
  EXPECT_EQ(d->wait(), 0);
  Screen shown;
  shown.feedUtf8(d->caller().substr(0, d->caller().find("SELECT: ")));
  EXPECT_EQ(shown.text(), menuAsShown(minutesShown(d->caller(), 38)));
  EXPECT_EQ(calls(), "COM1 (stdio,utf8) \"Jane Caller\" 0 min: caller quit\n");
}

// ENiGMA's io: socket listens on a loopback port ({srvPort}) and relays what
// the door sends to the caller; the stand-in relays to the test's end.
TEST_F(Recipe, EnigmaGivesTheDoorAPortToConnectBackTo) {
  std::vector<std::string> args = quotedWords(boardCommand("        args: [ \"QUELMAR_COM1=tcp:"));
  ASSERT_EQ(args.size(), 4u);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  for (auto& w : args) {
    w = replaced(w, "{srvPort}", std::to_string(ntohs(a.sin_port)));
    w = replaced(w, "{dropFileDir}", nodeDir.path());
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The board's side: one connection, relayed both ways until either ends.
  std::thread board([listener, far = pair[1]] {
    pollfd l = {listener, POLLIN, 0};
    int door = ::poll(&l, 1, 10000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    for (bool open = door >= 0; open;) {
      pollfd f[2] = {{door, POLLIN, 0}, {far, POLLIN, 0}};
      if (::poll(f, 2, 10000) <= 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!f[i].revents) continue;
        char buf[4096];
        ssize_t n = ::read(f[i].fd, buf, sizeof buf);
        open = n > 0 && ::write(f[1 - i].fd, buf, static_cast<size_t>(n)) == n;
      }
    }
    if (door >= 0) ::close(door);
    ::shutdown(far, SHUT_RDWR);
  });
  DoorOptions o = options("", LineKind::External);
  o.command.clear();
  o.args = args;
  o.lineTestFd = pair[0];
  auto d = std::make_unique<Door>(o);
  std::string want = callToTheEnd(*d, 38);
  EXPECT_EQ(d->wait(), 0);
  board.join();
  ::close(listener);
  ::close(pair[1]);
  EXPECT_EQ(esc(d->caller()), esc(want)) << "no telnet negotiation reaches the caller";
  EXPECT_EQ(calls(), "COM1 (" + args[0].substr(13) + ") \"Jane Caller\" 0 min: caller quit\n");
}

// Synchronet's three native entries: its command line (under 100
// characters) with %h, the socket's descriptor, and %n, the node directory
// with its final slash, filled in; the drop file it writes with LF alone,
// alone in the node directory. For DOOR32.SYS a DOOR.SYS from an earlier
// call lies beside it, with another caller, and is not read.
TEST_F(Recipe, SynchronetNativeDoors) {
  std::string doorSys = lfOnly(readFile(nodeDir.file("DOOR.SYS")));
  const std::string door32 = "2\n3\n38400\nSynchronet 3.20\n1\nJane Caller\nJane\n10\n40\nANSI\n1\n";
  struct Case {
    const char* start;
    LineKind line;
    bool telnetRelay;  // the door's line is Synchronet's telnet relay
  } cases[] = {
      {"cmd=/usr/local/bin/quelmar QUELMAR_COM1=fd:", LineKind::Inherited, false},
      {"cmd=/usr/local/bin/quelmar QUELMAR_COM1=stdio ", LineKind::Stdio, false},
      {"cmd=/usr/local/bin/quelmar QUELMAR_COM1=door32:", LineKind::Inherited, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.start);
    std::string cmd = boardCommand(c.start);
    EXPECT_LT(cmd.size() - 4, 100u) << "Synchronet cuts it at 100 characters";
    cmd = local(cmd.substr(4));
    cmd = replaced(replaced(cmd, "%h", "3"), "%n", nodeDir.path() + "/");
    ::unlink(nodeDir.file("door32.sys").c_str());
    nodeDir.write("DOOR.SYS", doorSys);
    if (c.telnetRelay) {
      nodeDir.write("DOOR.SYS", replaced(doorSys, "Jane Caller", "Earlier Caller"));
      fromAnEarlierCall(nodeDir.file("DOOR.SYS"));
      nodeDir.write("door32.sys", door32);
    }
    int pair[2];
    harness::loopbackPair(pair);
    DoorOptions o = options(cmd, c.line);
    if (c.line == LineKind::Inherited) {
      o.lineTestFd = pair[0];
      o.lineFd = pair[1];
    } else {
      ::close(pair[0]);
      ::close(pair[1]);
    }
    auto d = std::make_unique<Door>(o);
    std::string want = callToTheEnd(*d, 38);
    EXPECT_EQ(d->wait(), 0);
    EXPECT_EQ(esc(d->caller()), esc(want));
    EXPECT_EQ(d->console().find("Earlier Caller"), std::string::npos);
  }
  EXPECT_EQ(calls(),
            "COM1 (fd:3) \"Jane Caller\" 0 min: caller quit\n"
            "COM1 (stdio) \"Jane Caller\" 0 min: caller quit\n"
            "COM1 (door32:" + nodeDir.path() + "/door32.sys,raw) \"Jane Caller\" 0 min: caller quit\n");
}

// Mystic's DD command: DOOR32.SYS (CR LF, telnet) alone in the node
// directory (%P, with its final slash), the door started elsewhere, the
// menu and its files through the drive letter on the command line.
TEST_F(Recipe, MysticDoor32Door) {
  ::unlink(nodeDir.file("DOOR.SYS").c_str());
  nodeDir.write("DOOR32.SYS", "2\r\n3\r\n38400\r\nMystic BBS 1.12\r\n1\r\nJane Caller\r\nJane\r\n10\r\n40\r\n1\r\n1\r\n");
  std::string menu = source("examples/MENU.CFG");
  for (const char* f : {"WELCOME.TXT", "NEWS.TXT", "HELP.TXT"}) menu = replaced(menu, f, std::string("D:") + f);
  doorDir.write("MENU.CFG", menu);
  std::string cmd = replaced(local(boardCommand("/usr/local/bin/quelmar QUELMAR_DRIVE_D=")), "%P", nodeDir.path() + "/");
  int pair[2];
  harness::loopbackPair(pair);
  DoorOptions o = options(cmd, LineKind::Inherited);
  o.cwd = nodeDir.path();
  o.lineTestFd = pair[0];
  o.lineFd = pair[1];
  auto d = std::make_unique<Door>(o);
  ASSERT_TRUE(d->waitCaller("[Y/N] ", 10000)) << esc(d->console());
  d->pump(100);
  d->sendCaller("Y");
  ASSERT_TRUE(d->waitCaller("SELECT: ")) << esc(d->caller());
  size_t before = d->caller().size();
  d->sendCaller("A");
  EXPECT_TRUE(d->waitCaller("END: ", 5000, before)) << esc(d->caller().substr(before));
  d->sendCaller(" ");
  ASSERT_TRUE(d->waitCaller("SELECT: ", 5000, before)) << esc(d->caller().substr(before));
  d->sendCaller("Q");
  EXPECT_TRUE(d->waitCaller("Returning To The BBS...")) << harness::tail(d->caller());
  EXPECT_EQ(d->wait(), 0);
  minutesShown(d->caller(), 38);
  EXPECT_NE(d->console().find("Current Player : Jane Caller"), std::string::npos) << esc(d->console());
}

// agetty answers the line (a pty here, named as agetty takes a port: under
// /dev) and runs the door as its login program on it, with no environment.
TEST_F(Recipe, AgettyOnASerialLineForABoardOfOne) {
  if (geteuid() != 0) GTEST_SKIP() << "agetty takes the line as root";
  NEED("agetty", "util-linux");
  int master = -1, slave = -1;
  harness::openConsolePty(master, slave);
  std::string tty = ttyname(slave);
  // Held open, so that agetty's hang-up of the line on taking it is no end
  // of the line for the caller's side.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } held{slave};
  std::string cmd = local(boardCommand("agetty -n -l "));
  ASSERT_NE(cmd.find(" ttyS0"), std::string::npos) << cmd;
  cmd = replaced(cmd, " ttyS0", " " + tty.substr(5));
  DoorOptions o = options("exec " + cmd, LineKind::External);
  o.lineTestFd = master;
  auto d = std::make_unique<Door>(o);
  ASSERT_TRUE(d->waitCaller("[Y/N] ", 10000)) << esc(d->caller()) << cmd;
  std::string want = callToTheEnd(*d, 50);
  EXPECT_EQ(d->wait(), 0);
  std::string got = d->caller();
  size_t start = got.find("\x1b[2J");
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(esc(got.substr(start)), esc(want));
  EXPECT_EQ(calls(), "COM1 (stdio) \"Guest\" 0 min: caller quit\n");
}

// ---- The door as a telnet service of its own -------------------------------------

TEST_F(Recipe, SocatServesTheDoorToTelnetCallers) {
  NEED("socat", "socat");
  NEED("telnet", "telnet");
  std::string command = local(boardCommand("QUELMAR_COM1=fd:0,telnet socat "));
  auto d = std::make_unique<Door>(options(command));
  telnetCall(*d);
  stopLauncher(*d);
  expectTelnetCall(d->caller(), 50, "Guest");
  EXPECT_EQ(calls(), "COM1 (fd:0,telnet) \"Guest\" 0 min: caller quit\n");
}

// xinetd in the foreground on the sample service file, as the README tries
// it (run as root here, or as the user the file names): the connection on
// descriptors 0, 1 and 2 of a door in a session of its own.
TEST_F(Recipe, XinetdServesTheDoorToTelnetCallers) {
  NEED("xinetd", "xinetd");
  NEED("telnet", "telnet");
  std::string conf = local(source("examples/quelmar.xinetd"));
  ASSERT_NE(conf.find("user        = bbs\n"), std::string::npos);
  conf = replaced(conf, "user        = bbs\n", std::string("user        = ") + getpwuid(geteuid())->pw_name + "\n");
  doorDir.write("quelmar.xinetd", conf);
  DoorOptions o = options("");
  o.command = words(boardCommand("xinetd -dontfork "));
  auto d = std::make_unique<Door>(o);
  telnetCall(*d);
  // The door ends on its own; xinetd stays until it is stopped.
  for (int i = 0; i < 300 && calls().empty(); ++i) d->pump(10);
  stopLauncher(*d);
  expectTelnetCall(d->caller(), 50, "Guest");
  EXPECT_EQ(calls(), "COM1 (fd:0,telnet) \"Guest\" 0 min: caller quit\n") << readFile(doorDir.file("xinetd.log"));
}

// The sample units as systemd runs them: quelmar.socket listens and
// accepts, quelmar@.service gets each connection as descriptor 3 in its
// working directory with its environment, standard input and output null.
// systemd-socket-activate does what the socket unit does.
std::map<std::string, std::vector<std::string>> unitKeys(const std::string& text) {
  std::map<std::string, std::vector<std::string>> keys;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    size_t eq = l.find('=');
    if (l.empty() || l[0] == '#' || l[0] == '[' || eq == std::string::npos) continue;
    keys[l.substr(0, eq)].push_back(l.substr(eq + 1));
  }
  return keys;
}

TEST_F(Recipe, SystemdSocketActivationAsTheSampleUnitsSay) {
  NEED("systemd-socket-activate", "systemd");
  NEED("telnet", "telnet");
  auto socket = unitKeys(source("examples/quelmar.socket"));
  auto service = unitKeys(local(source("examples/quelmar@.service")));
  ASSERT_EQ(socket["ListenStream"], std::vector<std::string>{"2323"});
  ASSERT_EQ(socket["Accept"], std::vector<std::string>{"yes"});
  EXPECT_EQ(service["StandardInput"], std::vector<std::string>{"null"});
  EXPECT_EQ(service["StandardOutput"], std::vector<std::string>{"null"});
  ASSERT_EQ(service["WorkingDirectory"].size(), 1u);
  ASSERT_EQ(service["ExecStart"].size(), 1u);
  DoorOptions o = options("");
  o.command = {"systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port), "--accept"};
  // It passes no environment but what it is given, as systemd gives a
  // unit's Environment= lines; the call log is the test's own.
  for (auto& e : service["Environment"]) {
    o.command.push_back("-E");
    o.command.push_back(e);
  }
  o.command.push_back("-E");
  o.command.push_back("QUELMAR_LOG=" + callLog());
  for (auto& w : words(service["ExecStart"][0])) o.command.push_back(w);
  o.cwd = service["WorkingDirectory"][0];
  o.console = false;  // standard input, output and error: /dev/null
  auto d = std::make_unique<Door>(o);
  telnetCall(*d);
  for (int i = 0; i < 300 && calls().empty(); ++i) d->pump(10);
  stopLauncher(*d);
  expectTelnetCall(d->caller(), 50, "Guest");
  EXPECT_EQ(calls(), "COM1 (fd:3,telnet) \"Guest\" 0 min: caller quit\n");
}

TEST_F(Recipe, SampleUnitsPassSystemdAnalyzeVerify) {
  NEED("systemd-analyze", "systemd");
  // verify looks for the program and the working directory: the test's.
  harness::TempDir units("quelmar-units");
  units.write("quelmar.socket", source("examples/quelmar.socket"));
  units.write("quelmar@.service", local(source("examples/quelmar@.service")));
  std::string out;
  int status =
      run({"systemd-analyze", "verify", units.file("quelmar.socket"), units.file("quelmar@.service")}, out, units);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
  // A unit it does not accept fails: the check can see a fault.
  units.write("quelmar@.service", replaced(local(source("examples/quelmar@.service")), "ExecStart=", "ExecStrat="));
  status = run({"systemd-analyze", "verify", units.file("quelmar.socket"), units.file("quelmar@.service")}, out, units);
  EXPECT_NE(status, 0) << out;
}

// ---- Trying it without a board ------------------------------------------------------

TEST_F(Recipe, ListenWithARealTelnetClient) {
  NEED("telnet", "telnet");
  std::string command = local(boardCommand("QUELMAR_COM1=listen:2323 "));
  std::vector<std::string> client = words(boardCommand("telnet localhost "));
  ASSERT_EQ(client.back(), "2323");
  client.pop_back();
  auto d = std::make_unique<Door>(options(command));
  telnetCall(*d, client);
  EXPECT_EQ(d->wait(), 0);
  // Tester is on the sysop's screen only; 60 minutes show as the most, 50.
  expectTelnetCall(d->caller(), 50, "Tester");
  EXPECT_NE(d->console().find("Current Player : Tester"), std::string::npos) << esc(d->console());
  EXPECT_EQ(calls(), "COM1 (listen:" + std::to_string(port) + ") \"Tester\" 0 min: caller quit\n");
}

// CP437 on a UTF-8 terminal of the xterm family, the two ways the README
// gives: the door translates (,utf8) and homes the cursor after a clear, or
// luit translates the client's output and the screens start wherever the
// clear left the cursor.
TEST_F(Recipe, UnicodeTerminalThroughUtf8OrLuit) {
  NEED("telnet", "telnet");
  NEED("luit", "luit");
  std::string listen = local(boardCommand("QUELMAR_COM1=listen:2323 "));
  std::vector<std::string> plain = words(boardCommand("telnet localhost "));
  std::vector<std::string> luit = words(boardCommand("luit -encoding CP437 telnet "));
  plain.pop_back();
  luit.pop_back();
  std::string wired = "listen:" + std::to_string(port);
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> client;
    bool homed;
  } cases[] = {{"utf8", replaced(listen, wired, wired + ",utf8"), plain, true}, {"luit", listen, luit, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = std::make_unique<Door>(options(c.command));
    telnetCall(*d, c.client);
    EXPECT_EQ(d->wait(), 0);
    Screen shown;
    shown.feedUtf8(d->caller().substr(0, d->caller().find("SELECT: ")));
    std::string text = shown.text();
    size_t top = text.find_first_not_of('\n');
    EXPECT_EQ(top == 0, c.homed) << text;
    EXPECT_EQ(text.substr(top == std::string::npos ? 0 : top), menuAsShown(minutesShown(d->caller(), 50)));
  }
}

// The menu checked through a drive letter, as the shell passes the
// command line on.
TEST_F(Recipe, CheckTheMenuThroughADriveLetter) {
  std::string command = readmeCommand("QUELMAR_DRIVE_C=/srv/bbs quelmar --check ");
  harness::TempDir bbs("quelmar-bbs");
  ASSERT_EQ(mkdir(bbs.file("doors").c_str(), 0700), 0);
  for (const char* name : {"MENU.CFG", "WELCOME.TXT", "NEWS.TXT", "HELP.TXT"})
    bbs.write(std::string("doors/") + name, source(std::string("examples/") + name));
  DoorOptions o = options(replaced(command, "/srv/bbs", bbs.path()), LineKind::None);
  o.cwd = bbs.file("doors");  // where the menu's own relative paths are found
  auto d = std::make_unique<Door>(o);
  EXPECT_EQ(d->wait(), 0) << esc(d->console());
  EXPECT_NE(d->console().find("menu file C:\\DOORS\\MENU.CFG -> " + bbs.path() + "/doors/MENU.CFG: readable file"),
            std::string::npos)
      << esc(d->console());
  EXPECT_NE(d->console().find("summary: 3 choices, 0 warnings: no choice ends a call"), std::string::npos)
      << esc(d->console());
}

// The local test of "The command line", as `make run` starts it.
TEST_F(Recipe, LocalTestWithoutABoard) {
  std::string command = readmeCommand("quelmar /L ");
  command = command.substr(0, command.find("  "));  // the remark after the command
  DoorOptions o = options(command, LineKind::None);
  auto d = std::make_unique<Door>(o);
  ASSERT_TRUE(d->waitConsole("[Y/N] ", 10000)) << esc(d->console());
  d->sendConsole("Y");
  ASSERT_TRUE(d->waitConsole("SELECT: ")) << esc(d->console());
  d->pump(100);
  minutesShown(d->console(), 50);
  d->sendConsole("Q");
  EXPECT_EQ(d->wait(), 0);
  EXPECT_NE(source("Makefile").find(command.substr(command.find("/L"))), std::string::npos)
      << "make run starts another command line";
}

}  // namespace
