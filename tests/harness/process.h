// Starting and ending a child process for the tests and the benchmark: one
// fork/exec path, one environment, one reaping with a time-out, and one
// convention for how a child ended.
//
// Exit status, as wait() and Process::status() return it:
//   0..255       the child exited with that code
//   -n           the child died of signal n (SIGKILL is -9); signalOf() gives n
//   TimedOut     the child was still running at the time-out and was killed
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

constexpr int TimedOut = -1000;
// The signal a child died of, or 0 when it exited (or timed out).
inline int signalOf(int status) { return status < 0 && status > TimedOut ? -status : 0; }
// "exit 3", "signal 15", "timed out": for failure messages.
std::string describeStatus(int status);

// Steady clock, milliseconds.
int64_t nowMs();

// What the child gets. Everything is prepared before fork; between fork and
// exec the child makes only async-signal-safe calls and allocates nothing.
struct Spawn {
  std::vector<std::string> argv;    // argv[0] without a slash is looked up in PATH
  std::vector<std::string> env;     // the whole environment
  std::string cwd;                  // "" keeps the current directory
  int console = -1;                 // becomes 0, 1 and 2 (-1: /dev/null)
  bool controllingTerminal = true;  // console is a pty slave that becomes the session's terminal
  int line = -1;                    // becomes descriptor 3
  int in = -1, out = -1, err = -1;  // when set: descriptor 0, 1, 2 instead of the console
  // A file may grow only so far: a write beyond it is cut short, as on a
  // full disk (SIGXFSZ is ignored then).
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // The child waits before exec until gateFd reads end of file, that is
  // until every copy of gateWriteFd (which the child closes) is closed.
  int gateFd = -1, gateWriteFd = -1;
};

// The environment a door runs in: a small fixed one, the sanitizer settings
// of the test run, then `extra` (NAME=value entries). `preloaded` is true
// when a library is preloaded before the sanitizer runtime (faketime).
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra, bool preloaded = false);

// A program name looked up in PATH as execvp would ("" when not found).
std::string findProgram(std::string_view name);

// The libfaketime library to preload, or "" when it is not installed.
const std::string& faketimeLibrary();

// A child in its own session; killed and reaped at the end if still running.
class Process {
 public:
  Process() = default;
  explicit Process(const Spawn& s) { start(s); }
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void start(const Spawn& s);  // throws std::runtime_error when fork fails
  pid_t pid() const { return pid_; }
  pid_t group() const { return group_; }  // its process group, until kill()
  bool running() const { return pid_ > 0; }
  // Reaps the child if it has ended; true once it has.
  bool poll();
  // Waits up to timeoutMs for the end, calling idle(ms) between looks (it
  // may read the child's output, or sleep); kills the child at the time-out.
  // Returns the exit status above.
  int wait(int timeoutMs, const std::function<void(int)>& idle = {});
  void signal(int sig) const;
  // SIGKILL to the child (and to its session's group) and reap it.
  void kill();
  int status() const { return status_; }
  int64_t endedAtMs() const { return endedAtMs_; }
  const rusage& usage() const { return usage_; }

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;
  int status_ = TimedOut;
  int64_t endedAtMs_ = -1;
  rusage usage_{};
};

// A pty pair for a console: 25 rows of 80 columns, in `mode` when given.
// The master is non-blocking; both are close-on-exec.
void openConsolePty(int& master, int& slave, const termios* mode = nullptr);
// A connected TCP pair on loopback, close-on-exec: [0] for the test, [1]
// for the child. TCP_NODELAY on the test's end.
void loopbackPair(int fds[2]);
// A loopback port that is free right now.
int freePort();
void setNonBlocking(int fd);

// utime + stime of a process in clock ticks, from /proc (-1 when gone).
long cpuTicks(pid_t pid);

}  // namespace harness
