/*
 * Runs the door program as a child process on a console pty plus one line of a chosen kind, with
 * the test playing both the sysop and the caller. The constructor does the wiring and forks; on
 * the listening and connecting kinds the caller's end exists only after connectTcp, connectTelnet
 * or acceptDoor has succeeded. Bytes arrive only while pump runs: it appends what each peer sends
 * to that peer's got, and the waiting functions call it in short slices until a deadline. wait
 * reaps the door and turns its end into a number, and the destructor kills what is still running.
 */
#include "e2e_call.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "e2e/harness.h"

namespace serial_e2e {
namespace {

// The steady clock keeps deadlines right when the system time is changed during a test.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A loopback port that is free right now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname below reads the choice back.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

// Does not return. The pointer arrays borrow the strings' storage, which stays valid until exec
// replaces the process. execvpe looks for the program along the caller's own PATH, not the one in
// env.
void execWith(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  ::execvpe(a[0], a.data(), e.data());
  ::_exit(127);
}

}  // namespace

const char* lineName(LineKind kind) {
  switch (kind) {
    case LineKind::Socket: return "Socket";
    case LineKind::Pty: return "Pty";
    case LineKind::Telnet: return "Telnet";
    case LineKind::Tcp: return "Tcp";
    case LineKind::Connect: return "Connect";
  }
  return "?";
}

// Gives up silently after five seconds or on a hard error, so a test notices lost bytes only by
// the missing answer. Nothing is read from either peer meanwhile.
void Peer::send(std::string_view bytes) const {
  size_t done = 0;
  int64_t deadline = nowMs() + 5000;
  while (fd >= 0 && done < bytes.size() && nowMs() < deadline) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // A pty master is no socket, so send fails with ENOTSOCK and write takes over.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      return;
    }
  }
}

void Peer::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Call::Call(const CallOptions& o) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  // The test keeps the slave side open too: the master then gives no EIO when the door exits, and
  // consoleSettings can still read the terminal afterwards.
  if (::openpty(&master, &consoleSlave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  console.fd = master;

  std::string com1;
  int lineChild = -1;  // the descriptor the door gets as fd 3
  switch (o.line) {
    case LineKind::Socket: {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
      caller.fd = sv[0];
      lineChild = sv[1];
      com1 = "fd:3";
      break;
    }
    case LineKind::Pty: {
      int m = -1;
      if (::openpty(&m, &lineSlave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
      caller.fd = m;
      // The door gets only the name and opens the tty itself; no descriptor is handed over.
      com1 = ::ttyname(lineSlave_);
      break;
    }
    case LineKind::Telnet:
    case LineKind::Tcp:
      port_ = freePort();
      com1 = "listen:127.0.0.1:" + std::to_string(port_);
      break;
    case LineKind::Connect: {
      // Listening starts before the fork, so the door's connect is queued by the kernel even if
      // acceptDoor is called later.
      listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::listen(listenFd_, 1) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("listen");
      com1 = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
      break;
    }
  }
  ::fcntl(console.fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(consoleSlave_, F_SETFD, FD_CLOEXEC);
  if (caller.fd >= 0) ::fcntl(caller.fd, F_SETFD, FD_CLOEXEC);
  if (lineSlave_ >= 0) ::fcntl(lineSlave_, F_SETFD, FD_CLOEXEC);

  // Taken before the fork, while the door cannot yet have changed anything.
  consoleAtStart = consoleSettings();
  lineAtStart = lineSettings();

  std::vector<std::string> argv = o.wrapper;
  argv.push_back(e2e::doorProgram());
  for (auto& a : o.args) argv.push_back(a);
  // The environment is built from nothing, so the tester's own settings do not leak in; only the
  // sanitizer options are passed on.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C", "HOME=/tmp",
                                  "QUELMAR_COM1=" + com1};
  for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // Options are joined with a colon: "a=1" becomes "a=1:verify_asan_link_order=0". This turns off
  // ASan's check that its runtime is loaded first.
  if (!o.wrapper.empty()) asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
  for (auto& e : o.env) env.push_back(e);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  // setsid must come before TIOCSCTTY, since only a session leader without a terminal can take the
  // console as its controlling one.
  if (pid == 0) {
    ::setsid();
    ::ioctl(consoleSlave_, TIOCSCTTY, 0);
    ::dup2(consoleSlave_, 0);
    ::dup2(consoleSlave_, 1);
    ::dup2(consoleSlave_, 2);
    if (lineChild >= 0) ::dup2(lineChild, 3);  // dup2 clears close-on-exec
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(127);
    execWith(argv, env);
  }
  pid_ = pid;
  // With this copy left open, the caller's end would never see end of stream after the door exits.
  if (lineChild >= 0) ::close(lineChild);
  nonBlocking(console.fd);
  if (caller.fd >= 0) nonBlocking(caller.fd);
}

Call::~Call() {
  // wait sets both pids to -1 once reaped, so a finished process is not signalled again.
  for (pid_t* p : {&pid_, &telnetPid_}) {
    if (*p > 0) {
      ::kill(*p, SIGKILL);
      ::waitpid(*p, nullptr, 0);
      *p = -1;
    }
  }
  console.close();
  caller.close();
  if (consoleSlave_ >= 0) ::close(consoleSlave_);
  if (lineSlave_ >= 0) ::close(lineSlave_);
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool Call::connectTcp(int timeoutMs) {
  // The message shows that the door is listening; an earlier connect could be refused.
  if (!waitConsole("waiting for a caller on", timeoutMs)) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port_));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  nonBlocking(fd);
  caller.fd = fd;
  return true;
}

bool Call::acceptDoor(int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  while (nowMs() < deadline) {
    pollfd p{listenFd_, POLLIN, 0};
    // A zero timeout here leaves the waiting to pump, which keeps draining the console.
    if (::poll(&p, 1, 0) == 1) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return false;
      caller.fd = fd;
      ::close(listenFd_);
      // poll ignores a negative descriptor, so a second call just runs into its timeout.
      listenFd_ = -1;
      return true;
    }
    pump(10);
  }
  return false;
}

bool Call::connectTelnet(int timeoutMs) {
  if (!waitConsole("waiting for a caller on", timeoutMs)) return false;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return false;
  if (pid == 0) {
    execWith({"telnet", "127.0.0.1", std::to_string(port_)},
             {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C", "HOME=/nonexistent"});
  }
  telnetPid_ = pid;
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  nonBlocking(master);
  // The caller's bytes are what the telnet client shows on its own terminal, not what crosses the
  // wire.
  caller.fd = master;
  return true;
}

// Runs for the whole time given, even when data comes early. A peer whose reading is off is
// skipped, so its bytes pile up in the kernel.
void Call::pump(int ms) {
  int64_t deadline = nowMs() + ms;
  for (;;) {
    Peer* peers[2] = {&console, &caller};
    pollfd fds[2];
    Peer* which[2];
    int n = 0;
    for (Peer* p : peers) {
      if (p->fd >= 0 && p->reading) {
        fds[n] = {p->fd, POLLIN, 0};
        which[n++] = p;
      }
    }
    int left = static_cast<int>(deadline - nowMs());
    if (left < 0) return;
    if (n == 0) {
      ::usleep(static_cast<useconds_t>(std::min(left, 20)) * 1000);
      continue;
    }
    if (::poll(fds, static_cast<nfds_t>(n), std::min(left, 20)) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      // Any event leads to a read, hang-ups included, so that the last bytes are fetched before
      // the end is noticed.
      if (!fds[i].revents) continue;
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        which[i]->got.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        which[i]->close();  // end of stream, or EIO once a pty's far side is gone
      }
    }
  }
}

bool Call::waitFor(Peer& p, std::string_view needle, int timeoutMs, size_t from) {
  int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    // Searched before the deadline and the closed descriptor are checked, so text that came just
    // before a hang-up still counts. Searching again from the same offset finds a needle split
    // over two reads.
    if (p.got.size() > from && p.got.find(needle, from) != std::string::npos) return true;
    if (nowMs() >= deadline || p.fd < 0) return false;
    pump(10);
  }
}

bool Call::waitCaller(std::string_view needle, int timeoutMs, size_t from) {
  return waitFor(caller, needle, timeoutMs, from);
}
bool Call::waitConsole(std::string_view needle, int timeoutMs, size_t from) {
  return waitFor(console, needle, timeoutMs, from);
}

// Returns the exit status, or -1 if a signal ended the door or the timeout did.
int Call::wait(int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  bool killed = false;
  while (pid_ > 0) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      endedAtMs_ = nowMs();
      break;
    }
    if (nowMs() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
      killed = true;
      break;
    }
    // Reading goes on while waiting; otherwise a door blocked on a full console or line could
    // never exit.
    pump(2);
  }
  pump(50);  // whatever was written last
  reapTelnet(3000);
  if (killed || !WIFEXITED(status_)) return -1;
  return WEXITSTATUS(status_);
}

// Gives the client time to leave by itself and show its last output before it is killed.
void Call::reapTelnet(int timeoutMs) {
  if (telnetPid_ <= 0) return;
  int64_t deadline = nowMs() + timeoutMs;
  int st = 0;
  while (::waitpid(telnetPid_, &st, WNOHANG) != telnetPid_) {
    if (nowMs() >= deadline) {
      ::kill(telnetPid_, SIGKILL);
      ::waitpid(telnetPid_, &st, 0);
      break;
    }
    pump(10);
  }
  telnetPid_ = -1;
}

termios Call::consoleSettings() const {
  termios t{};
  ::tcgetattr(consoleSlave_, &t);
  return t;
}

termios Call::lineSettings() const {
  termios t{};
  // Without a pty line the result is all zeros, so two such snapshots compare equal.
  if (lineSlave_ >= 0) ::tcgetattr(lineSlave_, &t);
  return t;
}

long Call::cpuTicks() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold spaces or a ")", so fields are counted from the last
  // one. In "42 (a) b) S 1" reading starts at "S".
  size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

std::string esc(std::string_view s) { return e2e::esc(s); }

// Compares field by field, as padding bytes in the structure could differ; c_line is left out.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace serial_e2e
