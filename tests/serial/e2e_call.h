// The built door as a process with a real line behind COM1: its console on
// a pty held by the test, and the caller on a socketpair, on a pty whose
// master the test holds, or as a real telnet client (on a pty of its own)
// connected to the door's listening socket. Every child is reaped with a
// time-out.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace serial_e2e {

// Socket: a socketpair as fd:3. Pty: a pty slave by path. Telnet: a real
// telnet client on the door's listening socket. Tcp: the test itself
// connects to the listening socket (and answers no negotiation). Connect:
// the door connects to the test's listening socket (tcp:).
enum class LineKind { Socket, Pty, Telnet, Tcp, Connect };
const char* lineName(LineKind kind);
inline void PrintTo(LineKind kind, std::ostream* os) { *os << lineName(kind); }

// One descriptor the test holds, and everything read from it so far.
struct Peer {
  int fd = -1;
  std::string got;
  bool reading = true;  // false: the test stops reading (a stalled caller)

  void send(std::string_view bytes) const;
  void close();
};

struct CallOptions {
  LineKind line = LineKind::Socket;
  std::vector<std::string> args;     // the door's command line
  std::string cwd;
  std::vector<std::string> env;      // extra NAME=value entries
  std::vector<std::string> wrapper;  // run the door under this (faketime ...)
};

class Call {
 public:
  explicit Call(const CallOptions& o);
  ~Call();  // kills and reaps whatever still runs
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Peer console;  // the sysop's screen (pty master)
  Peer caller;   // what the caller's terminal receives and sends

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Reads from every peer that is read for up to ms milliseconds.
  void pump(int ms);
  bool waitCaller(std::string_view needle, int timeoutMs = 5000, size_t from = 0);
  bool waitConsole(std::string_view needle, int timeoutMs = 5000, size_t from = 0);
  // Pumps until the door has ended (killing it after timeoutMs); its exit
  // code, or -1 when it was killed or died of a signal.
  int wait(int timeoutMs = 10000);
  // When wait() saw the door end (steady clock, milliseconds).
  int64_t endedAtMs() const { return endedAtMs_; }

  // Terminal settings of the console pty and, for a pty line, of the line:
  // now, and as they were before the door started.
  termios consoleSettings() const;
  termios consoleAtStart{}, lineAtStart{};
  termios lineSettings() const;
  // utime + stime of the door in clock ticks, from /proc.
  long cpuTicks() const;

  // For a telnet or tcp caller: connects once the door listens.
  bool connectTelnet(int timeoutMs = 5000);
  bool connectTcp(int timeoutMs = 5000);
  // For a door that connects: takes its connection.
  bool acceptDoor(int timeoutMs = 5000);

 private:
  bool waitFor(Peer& p, std::string_view needle, int timeoutMs, size_t from);
  void reapTelnet(int timeoutMs);

  pid_t pid_ = -1;
  pid_t telnetPid_ = -1;
  int64_t endedAtMs_ = -1;
  int status_ = 0;
  int consoleSlave_ = -1;  // kept open so the settings can be read after the exit
  int lineSlave_ = -1;
  int port_ = 0;
  int listenFd_ = -1;
};

// Bytes shown readably in a failure message.
std::string esc(std::string_view s);

bool sameSettings(const termios& a, const termios& b);

}  // namespace serial_e2e
