// The built door as a process, driven as a board and its caller drive it:
// the sysop's console on a pty that is the door's controlling terminal, the
// caller's line behind COM1 (a socketpair, a pty, a listening socket that a
// real telnet client or the test connects to, a connection the door makes,
// or a descriptor the test hands over), both byte streams collected, and
// the checks a test ends with (exit status, terminal settings, nothing left
// behind). Every wait has a time-out; nothing here can hang a test.
//
//   harness::TempDir dir;  dir.write("MENU.CFG", ...);
//   harness::DoorOptions o;
//   o.args = {"/D", "/J:MENU.CFG"};
//   o.cwd = dir.path();
//   harness::Door d(o);
//   ASSERT_TRUE(d.waitCaller("[Y/N] "));
//   d.sendCaller("Y");
//   EXPECT_EQ(d.wait(), 0);   // exit status: see process.h
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process.h"
#include "screen.h"

namespace harness {

class TempDir;

// None: no COM1 (local mode). Socket: a socketpair as fd:3. Pty: a pty
// slave named by path. Telnet: a real telnet client (on a pty of its own)
// on the door's listening socket, after connectTelnet(). Tcp: the test
// connects to the listening socket itself, after connectTcp(), and answers
// no negotiation. Connect: the door connects to the test's listening socket
// (tcp:), taken by acceptDoor(). Inherited: DoorOptions::lineFd as fd:3.
// Stdio: a pty that is the door's standard input, output and error and its
// controlling terminal, as a board runs a standard-I/O door; the console
// pty, if any, is named by QUELMAR_CONSOLE. External: the command wires the
// line itself (its QUELMAR_COM1 is the test's to set): the test's end is
// DoorOptions::lineTestFd, or DoorOptions::port, on which the command
// (socat, xinetd, the door) listens, for connectTcp() or connectTelnet().
enum class LineKind { None, Socket, Pty, Telnet, Tcp, Connect, Inherited, Stdio, External };
const char* lineName(LineKind kind);
inline void PrintTo(LineKind kind, std::ostream* os) { *os << lineName(kind); }

struct DoorOptions {
  std::vector<std::string> args;     // the door's command line (without argv[0])
  std::string cwd;                   // working directory
  std::vector<std::string> env;      // extra NAME=value entries
  std::vector<std::string> wrapper;  // a program to run the door under (faketime -f ...)
  // A program run in place of the door (with its arguments): a launcher
  // such as socat or xinetd, or "sh -c" and a command line. Its PATH starts
  // with the built door's directory, so "quelmar" is the door under test.
  std::vector<std::string> command;
  int port = 0;          // LineKind::External: the port the command listens on
  std::string fakeTime;  // a libfaketime clock ("@2026-06-01 10:00:00 x40") preloaded into the door
  LineKind line = LineKind::Socket;
  bool withLine = true;  // false: no line, as LineKind::None
  int lineFd = -1;       // LineKind::Inherited: the door's end (the test keeps lineTestFd)
  int lineTestFd = -1;   // LineKind::Inherited, External: the test's end, owned by the Door from now on
  // The line's descriptor also as the door's standard input, output or
  // error (0, 1, 2: a board that hands the socket over inetd-style), in
  // place of the console there.
  std::vector<int> lineAlsoOn;
  std::string com1;         // QUELMAR_COM1 in place of the line kind's own ("fd:3")
  int lineBufferBytes = 0;  // socket buffer sizes of a socketpair line, 0: the default
  bool console = true;      // the console on a pty; false: /dev/null
  // The console pty named to the door by QUELMAR_CONSOLE, as a sysop's
  // terminal to watch on, instead of on descriptors 0-2 (then /dev/null).
  // Always so for LineKind::Stdio.
  bool consoleNamed = false;
  const termios* consoleMode = nullptr;  // the console pty's settings at the start
  int gateFd = -1, gateWriteFd = -1;     // see Spawn: start many doors at once
  // The door's standard error instead of the console pty: a pipe a board
  // reads, or one it never reads (the test keeps the other end).
  int errFd = -1;
};

// A libfaketime clock for DoorOptions::fakeTime that starts on the first
// second of a minute and runs at the given speed ("x40"), or at the real
// one: "minutes left" and the time of day then read the same in every run
// that is over within a minute of that clock. (On the real clock, a run
// that crosses a minute shows one minute less on its later screens.)
std::string fixedClock(const char* speed = nullptr);

class Door {
 public:
  explicit Door(const DoorOptions& o);
  ~Door();  // kills and reaps whatever still runs
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  pid_t pid() const { return proc_.pid(); }
  // What the door has as QUELMAR_COM1 ("fd:3", a pty's path, ...).
  const std::string& com1() const { return com1_; }
  bool running() const { return proc_.running(); }

  // Everything received so far.
  const std::string& caller() const { return caller_.got; }
  const std::string& console() const { return console_.got; }

  // Reads what arrives for up to ms milliseconds; the caller's stream takes
  // at most callerLimit bytes in all (the rest stays unread on the line).
  void pump(int ms, size_t callerLimit = SIZE_MAX);
  // Waits up to ms for the first bytes on either stream and reads what is
  // there then; returns the bytes read (a benchmark's precise timing).
  size_t pumpOnce(int ms, size_t callerLimit = SIZE_MAX);
  // Drops all but the last `keep` bytes of each stream received so far (a
  // benchmark's long runs); returns how many bytes each lost, so offsets
  // into caller() and console() can be moved along.
  std::pair<size_t, size_t> forgetReceived(size_t keep);
  // The stream has ended (end of file, or the pty's far side gone).
  bool callerEnded() const { return caller_.eof || caller_.fd < 0; }
  bool consoleEnded() const { return console_.eof || console_.fd < 0; }
  // Waits until the stream holds needle at or after offset from; false on
  // time-out, or once the stream or the door has ended without it.
  bool waitCaller(std::string_view needle, int timeoutMs = 5000, size_t from = 0);
  bool waitConsole(std::string_view needle, int timeoutMs = 5000, size_t from = 0);

  // Sends all of bytes (reading meanwhile, for at most 5 seconds).
  void sendCaller(std::string_view bytes);
  void sendConsole(std::string_view bytes);  // keys at the sysop's keyboard
  // Sends without waiting; returns how many bytes the line took.
  size_t tryCaller(std::string_view bytes);
  void hangUpLine();          // the caller's side closes
  void halfCloseLine();       // the caller's side shuts its sending half (shutdown SHUT_WR)
  void resetLine();           // the caller's side closes with a reset (RST), as a crashed client's
  void closeConsole();        // the sysop's terminal goes away
  void stopReadingCaller();   // a stalled caller: nothing more is read from the line
  void stopReadingConsole();  // a stalled sysop's terminal: nothing more is read from the console
  void signal(int sig) { proc_.signal(sig); }

  // Waits for the end (SIGKILL after timeoutMs), reads what came last and
  // returns the exit status (process.h: code, -signal, or TimedOut).
  int wait(int timeoutMs = 10000);
  int64_t endedAtMs() const { return proc_.endedAtMs(); }
  const rusage& usage() const { return proc_.usage(); }
  // Milliseconds from markFault() to the end of the process.
  void markFault() { faultMs_ = nowMs(); }
  int64_t sinceFault() const { return proc_.endedAtMs() - faultMs_; }

  // The descriptors the process has open now (from /proc; -1 when gone).
  int openDescriptors() const;
  long cpuTicks() const { return harness::cpuTicks(proc_.pid()); }
  // Terminal settings of the console pty and, for a pty line, of the line:
  // now, and as they were before the door started.
  termios consoleSettings() const;
  termios lineSettings() const;
  const termios& consoleAtStart() const { return consoleAtStart_; }
  const termios& lineAtStart() const { return lineAtStart_; }
  // After the end: the console has the settings it had before the door ran.
  bool terminalRestored(std::string* why = nullptr) const;
  // After the end: the caller's end of the line reads end of file, so no
  // process holds the door's end any more.
  bool lineReleased();
  // After the end: nothing of the door's process group or session is left.
  bool nothingLeft() const;

  // For a telnet or tcp caller: connects once the door (or the command)
  // listens. `client` is the telnet command line without the port, which
  // is added: another host name, or the client under another program
  // ({"luit", "-encoding", "CP437", "telnet", "localhost"}).
  bool connectTelnet(int timeoutMs = 5000, const std::vector<std::string>& client = {"telnet", "127.0.0.1"});
  bool connectTcp(int timeoutMs = 5000);
  // For a door that connects: takes its connection.
  bool acceptDoor(int timeoutMs = 5000);

 private:
  struct Stream {
    int fd = -1;
    std::string got;
    bool eof = false;
    void close();
  };
  bool waitFor(const Stream& s, std::string_view needle, int timeoutMs, size_t from);
  bool waitListening(int timeoutMs);
  void send(Stream& s, std::string_view bytes);

  Process proc_;
  Process telnet_;
  Stream console_, caller_;
  bool callerReading_ = true;
  bool consoleReading_ = true;
  int consoleSlave_ = -1;  // kept open so the settings can be read after the end
  int lineSlave_ = -1;
  std::string com1_;
  // A lock directory of the door's own (QUELMAR_LOCKDIR), unless the test
  // names one: the machine's /var/lock and other tests stay out of it.
  std::unique_ptr<TempDir> locks_;
  int port_ = 0;
  LineKind line_ = LineKind::None;
  int listenFd_ = -1;
  termios consoleAtStart_{}, lineAtStart_{};
  int64_t faultMs_ = 0;
};

// The same terminal settings, speeds included.
bool sameSettings(const termios& a, const termios& b);

// Path of the built door program.
std::string doorProgram(bool fakeClock = false);

// Something listens on this TCP port (of any address), as /proc/net shows.
bool listeningOn(int port);

// A temporary directory, removed with its contents at the end.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quelmar-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The whole of a host file ("" when it cannot be read).
std::string readFile(const std::string& path);

}  // namespace harness
