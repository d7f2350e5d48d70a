#include "pc/core/signals.h"

#include <signal.h>

#include <atomic>

#include "pc/core/machine.h"
#include "platform/calllog.h"

namespace pc {
namespace {

constexpr int64_t GraceMicros = 1000000;  // the door's time to leave on its own
constexpr int WatchedSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

volatile sig_atomic_t caught = 0;

// Terminals to restore on a crash: a slot is in use while its fd is set,
// which is stored after the settings and cleared before they change.
struct CrashTerminal {
  std::atomic<int> fd{-1};
  termios saved{};
};
CrashTerminal crashTerminals[4];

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

void onCrash(int sig) {
  for (CrashTerminal& t : crashTerminals) {
    int fd = t.fd.load();
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &t.saved);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered when the handler returns: the default action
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
// resetSignals.
struct SavedDisposition {
  bool saved = false;
  struct sigaction action {};
};
SavedDisposition savedDispositions[NSIG];

void setDisposition(int sig, const struct sigaction& action) {
  SavedDisposition& s = savedDispositions[sig];
  ::sigaction(sig, &action, s.saved ? nullptr : &s.action);
  s.saved = true;
}

}  // namespace

void installSignalHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write returns and sees the flag
  for (int sig : WatchedSignals) setDisposition(sig, sa);

  ignoreBrokenPipes();

  struct sigaction crash = {};
  crash.sa_handler = onCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND;
  for (int sig : CrashSignals) setDisposition(sig, crash);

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
    ::sigaction(sig, &s.action, nullptr);
    s.saved = false;
  }
  removeIdleSource(&watch);
  caught = 0;
  for (CrashTerminal& t : crashTerminals) t.fd.store(-1);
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

int pendingSignal() { return caught; }

void checkSignals() {
  if (!caught) return;
  State& s = state();
  if (s.exiting) return;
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
