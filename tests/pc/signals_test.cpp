// Signals on the test machine: the caller-gone hook, the grace second and
// the exit when nothing else ends the program.
#include <gtest/gtest.h>
#include <signal.h>

#include "pc/signals.h"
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

}  // namespace
