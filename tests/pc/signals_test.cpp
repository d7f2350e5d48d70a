// Signals on the test machine: the caller-gone hook, the grace second and
// the exit when nothing else ends the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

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

}  // namespace
