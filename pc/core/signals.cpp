#include "pc/core/signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/core/machine.h"
#include "pc/core/trace.h"
#include "platform/calllog.h"

namespace pc {
namespace {

constexpr int64_t GraceMicros = 1000000;  // the door's time to leave on its own
constexpr int WatchedSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
// Every other signal whose default action ends the process (a crash, a
// resource limit, a signal nobody should send a door): the handler puts the
// terminals back, removes the lock files and logs the call's end, then the
// program dies by the same signal. The real-time signals are added at run
// time. SIGXFSZ is ignored instead: a file at its size limit is a failed
// write (runtime error 101), as a full disk is.
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,  SIGABRT, SIGTRAP,
                                SIGSYS,  SIGUSR1,   SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                                SIGPROF, SIGSTKFLT, SIGPOLL, SIGPWR};

volatile sig_atomic_t caught = 0;

// Terminals to restore on a crash: a slot is in use while its fd is set,
// which is stored after the settings and cleared before they change.
struct CrashTerminal {
  std::atomic<int> fd{-1};
  termios saved{};
};
CrashTerminal crashTerminals[4];

// Lock files to remove on the way out by a signal: a slot holds a copy of
// the path while it is set; the copy is freed only after it is cleared.
std::atomic<char*> crashLocks[4];

// The signals' names for the handler, made before any can arrive.
char signalNames[NSIG][16];

void nameSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    std::string name;
    if (const char* abbrev = sigabbrev_np(sig)) name = std::string("SIG") + abbrev;
    else if (sig >= SIGRTMIN && sig <= SIGRTMAX) name = "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    else name = "signal " + std::to_string(sig);
    std::strncpy(signalNames[sig], name.c_str(), sizeof signalNames[sig] - 1);
  }
}

// The handler runs on a stack of its own, so that a stack overflow
// (SIGSEGV on a stack with no room left) is handled as well.
void installSignalStack() {
  static bool installed = false;
  if (installed) return;
  long min = ::sysconf(_SC_SIGSTKSZ);
  size_t size = static_cast<size_t>(min > 65536 ? min : 65536);
  // A mapping of its own with a guard page below it, for the whole run: out
  // of the heap, whose pages stay packed, and touched only by a signal.
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* map = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  ::mprotect(map, page, PROT_NONE);
  stack_t st = {};
  st.ss_sp = static_cast<char*>(map) + page;
  st.ss_size = size;
  installed = ::sigaltstack(&st, nullptr) == 0;
}

struct State {
  std::function<void()> hook;
  bool hookCalled = false;
  bool exiting = false;
  int64_t deadline = 0;
};

State& state() {
  static State* s = new State();  // lives for the whole run, also during exit
  return *s;
}

void onSignal(int sig) {
  if (!caught) caught = sig;
}

// Only async-signal-safe calls. Every other signal is blocked meanwhile.
void onFatalSignal(int sig) {
  int savedErrno = errno;
  for (CrashTerminal& t : crashTerminals) {
    int fd = t.fd.load();
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &t.saved);
  }
  for (std::atomic<char*>& l : crashLocks) {
    if (const char* path = l.load()) ::unlink(path);
  }
  callLogFatalSignal(signalNames[sig]);
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered when the handler returns: the default action
  errno = savedErrno;
}

// Keeps the flag watched while the door idles: a signal ends the machine's
// wait (poll returns EINTR) and the next pump acts on it.
class SignalWatch : public IdleSource {
 public:
  bool pump() override {
    checkSignals();
    return false;
  }
  void addPollFds(std::vector<pollfd>&) override {}
  int64_t wakeAfterMicros() override {
    const State& s = state();
    if (!s.hookCalled) return -1;
    int64_t left = s.deadline - preciseLocalMicros();
    return left > 0 ? left : 0;
  }
};

SignalWatch watch;

// The disposition each signal had before the machine first changed it, for
// resetSignals. Kept as the kernel holds it (handler, flags, a 64-signal
// mask) rather than as a whole struct sigaction with its 128-byte sigset_t:
// 1.5 KiB instead of 10 KiB, which every door touches at start-up.
struct SavedDisposition {
  void (*handler)(int) = nullptr;  // sa_handler, or sa_sigaction: one union
  uint64_t mask = 0;               // the first 64 bits of sa_mask, all the kernel keeps
  int flags = 0;
  bool saved = false;
};
static_assert(sizeof(sigset_t) >= sizeof(uint64_t));
SavedDisposition savedDispositions[NSIG];

void setDisposition(int sig, const struct sigaction& action) {
  SavedDisposition& s = savedDispositions[sig];
  if (s.saved) {
    ::sigaction(sig, &action, nullptr);
    return;
  }
  struct sigaction old {};
  ::sigaction(sig, &action, &old);
  s.handler = old.sa_handler;
  s.flags = old.sa_flags;
  std::memcpy(&s.mask, &old.sa_mask, sizeof s.mask);
  s.saved = true;
}

void restoreDisposition(int sig, const SavedDisposition& s) {
  struct sigaction a {};
  a.sa_handler = s.handler;
  a.sa_flags = s.flags;
  std::memcpy(&a.sa_mask, &s.mask, sizeof s.mask);
  ::sigaction(sig, &a, nullptr);
}

}  // namespace

void installSignalHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write returns and sees the flag
  for (int sig : WatchedSignals) setDisposition(sig, sa);

  ignoreBrokenPipes();

  nameSignals();
  installSignalStack();
  struct sigaction fatal = {};
  fatal.sa_handler = onFatalSignal;
  sigfillset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : FatalSignals) setDisposition(sig, fatal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) setDisposition(sig, fatal);

  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  setDisposition(SIGXFSZ, ign);

  addIdleSource(&watch);
}

void ignoreBrokenPipes() {
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  setDisposition(SIGPIPE, ign);
}

void resetSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    SavedDisposition& s = savedDispositions[sig];
    if (!s.saved) continue;
    restoreDisposition(sig, s);
    s.saved = false;
  }
  removeIdleSource(&watch);
  caught = 0;
  for (CrashTerminal& t : crashTerminals) t.fd.store(-1);
  for (std::atomic<char*>& l : crashLocks) std::free(l.exchange(nullptr));
  state() = State{};
}

void setCallerGoneHook(std::function<void()> hook) { state().hook = std::move(hook); }

void keepTerminalForCrash(int fd, const termios& saved) {
  forgetTerminalForCrash(fd);
  for (CrashTerminal& t : crashTerminals) {
    if (t.fd.load() >= 0) continue;
    t.saved = saved;
    t.fd.store(fd);
    return;
  }
}

void forgetTerminalForCrash(int fd) {
  for (CrashTerminal& t : crashTerminals) {
    if (t.fd.load() == fd) t.fd.store(-1);
  }
}

void keepLockForCrash(const std::string& path) {
  for (std::atomic<char*>& l : crashLocks) {
    if (l.load()) continue;
    l.store(::strdup(path.c_str()));
    return;
  }
}

void forgetLockForCrash(const std::string& path) {
  for (std::atomic<char*>& l : crashLocks) {
    char* kept = l.load();
    if (kept && path == kept) std::free(l.exchange(nullptr));
  }
}

int pendingSignal() { return caught; }

void checkSignals() {
  if (!caught) return;
  State& s = state();
  if (s.exiting) return;
  traceSignal(caught);
  callLogSignal(caught);
  if (!s.hookCalled && s.hook) {
    s.hookCalled = true;
    s.deadline = preciseLocalMicros() + GraceMicros;
    auto hook = s.hook;
    hook();
    return;
  }
  if (s.hookCalled && preciseLocalMicros() < s.deadline) return;
  s.exiting = true;
  callLogEnd(CallEnd::BoardSignal);
  programExit(0);
}

}  // namespace pc
