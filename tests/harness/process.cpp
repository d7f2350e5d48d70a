/*
 * Runs children for the tests and makes the descriptors they talk through. Process::start()
 * prepares every argument before fork, lets the child rearrange its descriptors and exec, and
 * records the pid. wait() then loops over poll() until the child is reaped or the deadline passes,
 * when it calls kill(). A positive pid_ means a child not yet reaped; group_ stays set after the
 * reaping, so that kill() or the destructor can still end what the child left behind.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

std::string describeStatus(int status) {
  // TimedOut is negative too, so it must be tested first; otherwise it would read as "signal
  // 1000".
  if (status == TimedOut) return "timed out";
  if (status < 0) return "signal " + std::to_string(-status);
  return "exit " + std::to_string(status);
}

int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Nothing of the caller's own environment gets through except the sanitizer variables that are
// set. Entries are only appended, so a name in `extra` that is already in the list does not
// replace the earlier entry.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra, bool preloaded) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C", "HOME=/tmp"};
  for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  // A library preloaded ahead of the sanitizer runtime is no link-order fault.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // Options are joined by colons: "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0", and an empty value gets no leading colon.
  if (preloaded) asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
  for (auto& e : extra) env.push_back(e);
  return env;
}

std::string findProgram(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    // An empty PATH entry means the current directory: with "/bin::/usr/bin", "ls" is tried as
    // /bin/ls, ./ls and /usr/bin/ls.
    std::string p = (dir.empty() ? "." : dir) + "/" + std::string(name);
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

const std::string& faketimeLibrary() {
  // Looked up on the first call and kept, so the reference stays valid and a library installed
  // later goes unnoticed.
  static const std::string lib = [] {
    for (const char* p :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"})
      if (access(p, R_OK) == 0) return std::string(p);
    return std::string();
  }();
  return lib;
}

// ---- Process -------------------------------------------------------------------

Process::~Process() { kill(); }

// Overwrites pid_ and group_ without ending an earlier child, so kill() must come first when an
// object is used again. Descriptors passed in `s` stay open here and remain the caller's to close.
void Process::start(const Spawn& s) {
  if (s.argv.empty()) throw std::runtime_error("nothing to run");
  std::string program = findProgram(s.argv[0]);
  if (program.empty()) program = s.argv[0];  // execve fails; the child exits 127
  // These hold pointers into the strings of `s`, not copies; fork then gives the child its own
  // image of both. execve needs the null at the end of each.
  std::vector<char*> argv, envp;
  for (auto& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : s.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* path = program.c_str();
  const char* cwd = s.cwd.empty() ? nullptr : s.cwd.c_str();
  int console = s.console >= 0 ? s.console : open("/dev/null", O_RDWR | O_CLOEXEC);
  bool ctty = s.controllingTerminal && s.console >= 0;
  int line = s.line, in = s.in, out = s.out, err = s.err, gate = s.gateFd, gateWrite = s.gateWriteFd;
  rlimit fileSize{s.fileSizeLimit, s.fileSizeLimit};

  pid_t pid = fork();
  if (pid < 0) {
    if (s.console < 0) close(console);
    throw std::runtime_error("fork");
  }
  if (pid == 0) {
    // The gate may sit where the console or the line is about to go.
    if (gateWrite >= 0) close(gateWrite);
    if (gate >= 0 && gate <= 3) gate = fcntl(gate, F_DUPFD, 10);
    setsid();
    // Only a session leader without a terminal can take one, so this must follow setsid.
    if (ctty) ioctl(console, TIOCSCTTY, 0);
    // Descriptors below 3 move up before the console takes 0, 1 and 2.
    if (line >= 0 && line <= 2) line = fcntl(line, F_DUPFD, 10);
    if (in >= 0 && in <= 2) in = fcntl(in, F_DUPFD, 10);
    if (out >= 0 && out <= 2) out = fcntl(out, F_DUPFD, 10);
    if (err >= 0 && err <= 2) err = fcntl(err, F_DUPFD, 10);
    dup2(in >= 0 ? in : console, 0);
    dup2(out >= 0 ? out : console, 1);
    dup2(err >= 0 ? err : console, 2);
    // dup2 of 3 onto itself does nothing and would leave close-on-exec set, so the flag is cleared
    // by hand.
    if (line == 3) fcntl(3, F_SETFD, 0);
    else if (line >= 0) dup2(line, 3);  // dup2 clears close-on-exec
    // The child's own copy of the write end was closed above; with it open, end of file would
    // never come. A byte, or an error other than EINTR, also ends the wait.
    if (gate >= 0) {
      char c;
      while (read(gate, &c, 1) < 0 && errno == EINTR) {
      }
    }
    // Closes everything the program should not inherit, the gate included, so it must come after
    // the gate's read. Descriptor 3 survives only when there is a line.
    close_range(line >= 0 ? 4 : 3, ~0U, 0);
    // Both the ignored signal and the limit survive execve. Exit code 126 marks a failed limit,
    // 127 a failed chdir or exec.
    if (fileSize.rlim_cur != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(126);
    }
    if (cwd && chdir(cwd) != 0) _exit(127);
    execve(path, argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run and be flushed twice.
    _exit(127);
  }
  if (s.console < 0) close(console);
  pid_ = group_ = pid;  // setsid made it the leader of its session and group
  // Until a child is reaped by poll(), status() reads as TimedOut.
  status_ = TimedOut;
  endedAtMs_ = -1;
}

bool Process::poll() {
  if (pid_ <= 0) return true;
  int st = 0;
  pid_t r = wait4(pid_, &st, WNOHANG, &usage_);
  if (r != pid_) return false;
  endedAtMs_ = nowMs();
  // Once reaped, the pid may be given to another process; clearing it keeps signal() and kill()
  // from hitting that one.
  pid_ = -1;
  if (WIFEXITED(st)) status_ = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) status_ = -WTERMSIG(st);
  return true;
}

// Polls before it looks at the clock, so a time-out of 0 still notices a child that has ended. A
// slow idle callback delays the time-out, as the deadline is checked only between calls. Once the
// child is reaped, further calls return the same status at once.
int Process::wait(int timeoutMs, const std::function<void(int)>& idle) {
  int64_t deadline = nowMs() + timeoutMs;
  while (!poll()) {
    if (nowMs() >= deadline) {
      kill();
      status_ = TimedOut;
      break;
    }
    if (idle) idle(10);
    else usleep(2000);
  }
  return status_;
}

void Process::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Blocks until the child is reaped but leaves status_ alone, so a child ended here still reads as
// TimedOut. Calling it again does nothing, since both ids are then -1.
void Process::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    wait4(pid_, &st, 0, &usage_);
    endedAtMs_ = nowMs();
    pid_ = -1;
  }
  // Whatever the child left running in its group.
  if (group_ > 0) ::kill(-group_, SIGKILL);
  group_ = -1;
}

// ---- Descriptors ------------------------------------------------------------------

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void openConsolePty(int& master, int& slave, const termios* mode) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, mode, &ws) != 0) throw std::runtime_error("openpty");
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // The flag belongs to the master's open file only; the child's reads on the slave still block.
  setNonBlocking(master);
}

void loopbackPair(int fds[2]) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  // Port 0 lets the kernel choose; getsockname writes the chosen port back into `a`, which connect
  // then uses. The kernel completes the connection from the listen queue, so connect can return
  // before accept4 runs on the same thread.
  if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&a), &al) != 0)
    throw std::runtime_error("listen on loopback");
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("connect on loopback");
  int s = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) throw std::runtime_error("accept on loopback");
  close(ls);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // the test's keys go at once
  fds[0] = c;
  fds[1] = s;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  // Nothing holds the port from here on, so it should be used soon.
  close(fd);
  return ntohs(a.sin_port);
}

long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // the one that ends it. In "42 (a b) S 1", close + 2 lands on the S.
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

}  // namespace harness
