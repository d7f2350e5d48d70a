/*
 * Starts the door program as a child process and plays the two people connected to it: the sysop
 * on a pseudo-terminal and the caller on a socket pair. The constructor builds both channels,
 * forks and execs; after that, output reaches console_ and caller_ mainly through pump, which the
 * wait and send methods call while they wait. The reap method notes the exit once and clears pid_,
 * which turns later signals into no-ops. The end checks belong after wait, since they look at the
 * terminal, the line and the process group the door leaves behind.
 */
#include "faultdoor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fault {

// Monotonic time, so a change of the wall clock cannot stretch or cut a deadline.
int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string program() { return QUELMAR_PROGRAM; }

// The search runs once, on first use, and the first readable path wins. An empty result means none
// was found, which is what faketimeWorks tests.
const std::string& faketimeLibrary() {
  static std::string lib = [] {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"})
      if (access(p, R_OK) == 0) return std::string(p);
    return std::string();
  }();
  return lib;
}

bool faketimeWorks() { return !faketimeLibrary().empty(); }


Door::Door(const Options& o) {
  int master = -1, slave = -1;
  if (o.console) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    if (tcgetattr(slave, &before_) == 0) haveBefore_ = true;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // The test keeps a descriptor of the terminal to read its settings
    // after the door has gone (the pty's name may not be reachable here).
    slaveKept_ = fcntl(slave, F_DUPFD_CLOEXEC, 3);
  } else {
    slave = open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  int sv[2] = {-1, -1};
  if (o.line) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    // Small buffers make a stalled reader block the writer after a few kilobytes. Both ends are
    // set so that either direction fills early.
    if (o.lineBufferBytes > 0) {
      for (int fd : sv) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &o.lineBufferBytes, sizeof o.lineBufferBytes);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &o.lineBufferBytes, sizeof o.lineBufferBytes);
      }
    }
  }

  // Everything the child needs is built before fork: it only calls
  // async-signal-safe functions until execve.
  // The fake clock is preloaded into the door itself (the faketime program
  // would run the door as its child, between the test and the door).
  std::vector<std::string> argv{program()};
  for (auto& a : o.args) argv.push_back(a);
  // The environment starts from this fixed list, not from the test's own, so the door behaves
  // alike on different machines. Only sanitizer options are carried over.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C", "HOME=/tmp"};
  if (o.line) env.push_back("QUELMAR_COM1=fd:3");
  for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  // AddressSanitizer refuses to start when another library is preloaded ahead of its runtime,
  // hence the added option. It is joined with a colon: "a=1" becomes
  // "a=1:verify_asan_link_order=0".
  if (!o.fakeTime.empty()) {
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    env.push_back("LD_PRELOAD=" + faketimeLibrary());
    env.push_back("FAKETIME=" + o.fakeTime);
  }
  if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
  for (auto& e : o.env) env.push_back(e);
  // These arrays point into the strings of argv and env, so neither vector may change from here to
  // execve. The closing null marks the end of each array.
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  const char* cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();
  bool console = o.console;
  int lineChild = sv[1];
  int gate = o.gateFd, gateWrite = o.gateWriteFd;

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // The gate may sit on a descriptor that the line or the console is
    // about to take: move it out of the way first.
    if (gateWrite >= 0) close(gateWrite);
    if (gate >= 0 && gate <= 3) gate = fcntl(gate, F_DUPFD, 10);
    // A new session has no controlling terminal, which TIOCSCTTY needs in order to assign the pty.
    // It also makes the group id equal the pid, so that kill(-group_) reaches the door and the
    // children that stay in its group.
    setsid();
    if (console) ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (lineChild >= 0) dup2(lineChild, 3);  // dup2 clears close-on-exec
    if (cwd && chdir(cwd) != 0) _exit(127);
    // Holds the door back until a byte arrives or the write end is closed everywhere. The child
    // closed its own copy above, as otherwise end of file could never come.
    if (gate >= 0) {
      char c;
      while (read(gate, &c, 1) < 0 && errno == EINTR) {
      }
    }
    execve(a[0], a.data(), e.data());
    // Reached only if execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  pid_ = pid;
  group_ = pid;  // setsid made it a session and group leader
  close(slave);
  if (master >= 0) {
    consoleFd_ = master;
    fcntl(consoleFd_, F_SETFL, fcntl(consoleFd_, F_GETFL) | O_NONBLOCK);
  }
  if (o.line) {
    // The test must give up its copy of the door's end, or the line would never read as end of
    // file after the door exits.
    close(sv[1]);
    lineFd_ = sv[0];
    fcntl(lineFd_, F_SETFL, fcntl(lineFd_, F_GETFL) | O_NONBLOCK);
  }
}

Door::~Door() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (group_ > 0) kill(-group_, SIGKILL);
  if (consoleFd_ >= 0) close(consoleFd_);
  if (lineFd_ >= 0) close(lineFd_);
  if (slaveKept_ >= 0) close(slaveKept_);
}

// Collects output for the whole of ms, even when data arrives early. callerLimit counts bytes
// since the start, not per call: with a limit of 160 and 150 taken, at most 10 more are read.
void Door::pump(int ms, size_t callerLimit) {
  int64_t deadline = nowMs() + ms;
  for (;;) {
    pollfd fds[2];
    int n = 0;
    if (consoleFd_ >= 0) fds[n++] = {consoleFd_, POLLIN, 0};
    // At the limit the line leaves the poll set, so further bytes stay in the socket and press
    // back on the door. After end of file it must leave too, since poll would return at once every
    // time.
    bool readLine = lineFd_ >= 0 && !lineEof_ && callerTaken_ < callerLimit;
    if (readLine) fds[n++] = {lineFd_, POLLIN, 0};
    int left = static_cast<int>(deadline - nowMs());
    if (left < 0) return;
    // With nothing to watch the time is still slept through, so loops built on pump do not spin.
    if (n == 0) {
      poll(nullptr, 0, left);
      return;
    }
    int r = poll(fds, n, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      bool isConsole = fds[i].fd == consoleFd_;
      char buf[4096];
      size_t want = sizeof buf;
      if (!isConsole && callerLimit - callerTaken_ < want) want = callerLimit - callerTaken_;
      ssize_t got = read(fds[i].fd, buf, want);
      if (got > 0) {
        if (isConsole) {
          console_.append(buf, static_cast<size_t>(got));
        } else {
          caller_.append(buf, static_cast<size_t>(got));
          callerTaken_ += static_cast<size_t>(got);
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The pty gives EIO once the child has closed its side; the line,
        // end of file. Both stay open so the end checks can look at them.
        if (isConsole) {
          close(consoleFd_);
          consoleFd_ = -1;
        } else {
          lineEof_ = true;
        }
      }
    }
  }
}

// Searching starts at from, so a prompt shown earlier does not match again. Once the door has
// ended, a last pump gathers what it left and the answer is final.
bool Door::waitCaller(std::string_view needle, int timeoutMs, size_t from) {
  int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    if (caller_.size() > from && caller_.find(needle, from) != std::string::npos) return true;
    if (nowMs() >= deadline) return false;
    if (reap(false)) {
      pump(50);
      return caller_.size() > from && caller_.find(needle, from) != std::string::npos;
    }
    pump(20);
  }
}

bool Door::waitConsole(std::string_view needle, int timeoutMs, size_t from) {
  int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    if (console_.size() > from && console_.find(needle, from) != std::string::npos) return true;
    if (nowMs() >= deadline) return false;
    pump(20);
  }
}

// When the socket is full it pumps between tries, so a door blocked on its own output can go on
// and read. MSG_NOSIGNAL turns a closed line into an error instead of a SIGPIPE that would kill
// the test; the rest of the bytes is then dropped.
void Door::sendCaller(std::string_view bytes) {
  while (lineFd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::send(lineFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pump(5);
    } else {
      return;
    }
  }
}

// One attempt without waiting. The result may be less than the size given, and 0 covers a full
// buffer as well as a closed line.
size_t Door::tryCaller(std::string_view bytes) {
  if (lineFd_ < 0 || bytes.empty()) return 0;
  ssize_t n = ::send(lineFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void Door::sendConsole(std::string_view bytes) {
  if (consoleFd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::write(consoleFd_, bytes.data(), bytes.size());
    (void)n;
  }
}

void Door::closeLine() {
  if (lineFd_ >= 0) {
    close(lineFd_);
    lineFd_ = -1;
  }
}

// Closing the master side hangs up the terminal for the door, even though slaveKept_ is still
// open.
void Door::closeConsole() {
  if (consoleFd_ >= 0) {
    close(consoleFd_);
    consoleFd_ = -1;
  }
}

void Door::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// Returns true also when the door was reaped before. Clearing pid_ matters because the system may
// give the number to another process.
bool Door::reap(bool block) {
  if (pid_ <= 0) return true;
  int st = 0;
  pid_t r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  if (r == pid_) {
    status_ = st;
    endMs_ = nowMs();
    pid_ = -1;
    return true;
  }
  return false;
}

// Pumping between checks keeps the door from blocking on full output buffers while it tries to
// exit. Results below zero are not exit codes: -1 is a time-out, and death by signal 9 gives -100
// - 9 = -109.
int Door::wait(int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  bool killed = false;
  while (!reap(false)) {
    if (nowMs() >= deadline) {
      kill(pid_, SIGKILL);
      reap(true);
      killed = true;
      break;
    }
    pump(10);
  }
  pump(20);
  if (killed) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return -100 - WTERMSIG(status_);
  return -1;
}

// Counted from outside through /proc, so the descriptor opendir uses belongs to the test and does
// not disturb the number.
int Door::openDescriptors() const {
  if (pid_ <= 0) return -1;
  std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

bool Door::terminalRestored(std::string* why) const {
  if (!haveBefore_ || slaveKept_ < 0) return true;
  termios now{};
  if (tcgetattr(slaveKept_, &now) != 0) {
    if (why) *why = std::string("tcgetattr failed: ") + strerror(errno);
    return false;
  }
  // Compared field by field, because the bytes of the whole structure may include padding.
  bool same = now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
              now.c_cflag == before_.c_cflag && now.c_lflag == before_.c_lflag &&
              std::memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) == 0;
  if (!same && why) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "lflag %#x (was %#x), iflag %#x (was %#x)", now.c_lflag,
                  before_.c_lflag, now.c_iflag, before_.c_iflag);
    *why = buf;
  }
  return same;
}

// End of file comes only when every copy of the door's end is closed, including those held by its
// children. Bytes still queued are added to caller_ on the way.
bool Door::lineReleased() {
  if (lineFd_ < 0) return true;  // the caller hung up itself
  if (lineEof_) return true;
  int64_t deadline = nowMs() + 2000;
  for (;;) {
    char buf[4096];
    ssize_t n = read(lineFd_, buf, sizeof buf);
    if (n == 0) return true;
    if (n > 0) {
      caller_.append(buf, static_cast<size_t>(n));
      continue;
    }
    // A reset also means the other end is closed, with data it had not read.
    if (errno != EAGAIN && errno != EINTR) return errno == ECONNRESET;
    if (nowMs() >= deadline) return false;
    pollfd p{lineFd_, POLLIN, 0};
    poll(&p, 1, 50);
  }
}

// Signal 0 delivers nothing and only asks whether the group exists. A door not yet reaped still
// counts, so wait has to come first.
bool Door::nothingLeft() const {
  return group_ <= 0 || (kill(-group_, 0) != 0 && errno == ESRCH);
}

}  // namespace fault
