// Signals on the test machine: the caller-gone hook, the grace second and
// the exit when nothing else ends the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <pty.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "pc/core/signals.h"
#include "testkit/testmachine.h"

namespace {

TEST(Signals, WithoutAHookASignalEndsTheProgramAtTheNextService) {
  pc::TestMachine machine;
  pc::installSignalHandlers();
  pc::pollPoint();
  raise(SIGTERM);
  EXPECT_EQ(pc::pendingSignal(), SIGTERM);
  EXPECT_EQ(pc::exitCodeOf([] { pc::pollPoint(); }), 0);
}

TEST(Signals, TheHookRunsOnceAndTheDoorGetsOneSecond) {
  pc::TestMachine machine;
  pc::installSignalHandlers();
  int calls = 0;
  pc::setCallerGoneHook([&] { ++calls; });
  raise(SIGHUP);
  EXPECT_EQ(pc::exitCodeOf([] { pc::pollPoint(); }), -1);
  EXPECT_EQ(calls, 1);
  machine.clock.advanceSeconds(0.9);
  EXPECT_EQ(pc::exitCodeOf([] { pc::pollPoint(); }), -1);
  raise(SIGTERM);  // a second signal changes nothing
  EXPECT_EQ(pc::exitCodeOf([] { pc::pollPoint(); }), -1);
  EXPECT_EQ(calls, 1);
  machine.clock.advanceSeconds(0.2);
  EXPECT_EQ(pc::exitCodeOf([] { pc::pollPoint(); }), 0);
}

TEST(Signals, OutputNoticesTheSignalToo) {
  pc::TestMachine machine;
  pc::installSignalHandlers();
  raise(SIGINT);
  EXPECT_EQ(pc::exitCodeOf([] { stdoutWrite("x", 1); }), 0);
}

TEST(Signals, BrokenPipesAreIgnored) {
  pc::TestMachine machine;
  pc::installSignalHandlers();
  raise(SIGPIPE);
  EXPECT_EQ(pc::pendingSignal(), 0);
}

void marker(int) {}

// A test runner's or a fuzzer's own handlers (libFuzzer keeps the input of a
// crash from its SIGABRT handler) are back once the machine is gone, and a
// new machine does not clear them either.
TEST(Signals, TheHandlersFoundAtTheStartAreBackAfterwards) {
  const int sigs[] = {SIGABRT, SIGSEGV, SIGTERM, SIGPIPE};
  struct sigaction mine = {}, before[4];
  mine.sa_handler = marker;
  sigemptyset(&mine.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(sigs[i], &mine, &before[i]);
  {
    pc::TestMachine machine;
    pc::installSignalHandlers();
    pc::installSignalHandlers();  // a second time keeps the first saved state
  }
  { pc::TestMachine again; }
  for (int i = 0; i < 4; ++i) {
    struct sigaction now = {};
    sigaction(sigs[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, &marker) << strsignal(sigs[i]);
    sigaction(sigs[i], &before[i], nullptr);
  }
}

void infoMarker(int, siginfo_t*, void*) {}

// The whole disposition comes back, not only the handler: a three-argument
// handler with its flags, and a mask that holds a real-time signal.
TEST(Signals, TheFlagsAndMaskFoundAtTheStartAreBackAfterwards) {
  const int sig = SIGUSR2;
  struct sigaction mine = {}, before = {};
  mine.sa_sigaction = infoMarker;
  mine.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
  sigemptyset(&mine.sa_mask);
  sigaddset(&mine.sa_mask, SIGHUP);
  sigaddset(&mine.sa_mask, SIGRTMIN + 3);
  sigaddset(&mine.sa_mask, SIGRTMAX);
  sigaction(sig, &mine, &before);
  {
    pc::TestMachine machine;
    pc::installSignalHandlers();
  }
  struct sigaction now = {};
  sigaction(sig, nullptr, &now);
  EXPECT_EQ(now.sa_sigaction, &infoMarker);
  EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND | SA_ONSTACK),
            SA_SIGINFO | SA_RESTART | SA_NODEFER);
  for (int s = 1; s < NSIG; ++s)
    EXPECT_EQ(sigismember(&now.sa_mask, s), sigismember(&mine.sa_mask, s)) << "signal " << s;
  sigaction(sig, &before, nullptr);
}

// Recursion to the stack's end: each frame keeps a kilobyte the compiler cannot
// drop, and the call after the buffer is used is no tail call.
[[gnu::noinline]] int overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == 1 << 30) return frame[0];  // never: the stack ends long before
  return overflow(depth + 1) + frame[0];
}

// A stack overflow: the handler runs on a stack of its own, so the
// terminal is put back before the program dies by SIGSEGV.
TEST(Signals, AStackOverflowRestoresTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pc::installSignalHandlers();
    termios raw = before;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    pc::keepTerminalForCrash(slave, before);
    rlimit small{1 << 20, 1 << 20};
    setrlimit(RLIMIT_STACK, &small);
    _exit(overflow(0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(master);
  close(slave);
}

}  // namespace
