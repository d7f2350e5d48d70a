// Keys, the inactivity bell and time-out, the elapsed-time test, the colour
// question, the minutes left and the sysop keys, on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture.h"
#include "pc/core/fastsend.h"
#include "pc/keyboard/keyboard.h"
#include "platform/platform.h"
#include "runtime/ticks.h"
#include "term/input.h"
#include "term/output.h"

namespace {

using Input = TermTest;

// Moves the fake clock to the start of the tick that is n ticks after now.
void advanceTicks(pc::FakeClock& clock, int n) {
  // Going from tick to tick drops whatever part of the current tick is left, so the count rises by
  // exactly n wherever the clock stood.
  for (int i = 0; i < n; ++i) clock.advanceToNextTick();
}

// The rows fit a count of whole seconds, ticks / 18.2 rounded down, that must be greater than the
// limit. For 60, 1110 ticks give 60.99, cut to 60, which is not enough; 1111 give 61.04 and are. A
// limit therefore runs out about one second after its nominal time.
TEST_F(Input, SecondsElapsedIsStrictlyGreaterAtTheLimitsInUse) {
  struct Case {
    uint16_t limit;
    int ticks;
    bool elapsed;
  } cases[] = {
      {60, 1110, false},  {60, 1111, true},                                  // 61 x 18.2 = 1110.2
      {120, 2202, false}, {120, 2203, true},                                 // 121 x 18.2 = 2202.2
      {2, 54, false},     {2, 55, true},                                     // 3 x 18.2 = 54.6
      {0, 18, false},     {0, 19, true},     {4, 90, false}, {4, 91, true},  // 91 ticks are exactly 5 seconds
  };
  for (const Case& c : cases) {
    // Each row starts again at eight in the morning, far from midnight, where the tick count
    // restarts.
    machine.clock.set(2026, 3, 1, 8, 0, 0);
    uint32_t start = readTicks();
    advanceTicks(machine.clock, c.ticks);
    EXPECT_EQ(secondsElapsed(start, c.limit), c.elapsed) << c.limit << " after " << c.ticks;
  }
}

TEST_F(Input, SecondsElapsedComesTrueAcrossMidnight) {
  machine.clock.set(2026, 3, 1, 23, 59, 30);
  uint32_t start = readTicks();
  // 59 seconds lead from 23:59:30 to 0:00:29, so the later count is the smaller one and a plain
  // subtraction would go below zero.
  machine.clock.advanceSeconds(59);
  EXPECT_LT(readTicks(), start) << "the count restarted at midnight";
  EXPECT_FALSE(secondsElapsed(start, 60));
  // 61.5 seconds in all: past the 61 that a limit of 60 needs, and well short of the 121 for a
  // limit of 120.
  machine.clock.advanceSeconds(2.5);
  EXPECT_TRUE(secondsElapsed(start, 60));
  EXPECT_FALSE(secondsElapsed(start, 120));
}

TEST_F(Input, LocalKeysAndTheBufferTest) {
  EXPECT_FALSE(localKeyWaiting());
  EXPECT_FALSE(doorKeyPressed());
  machine.type("a");
  EXPECT_TRUE(localKeyWaiting());
  // Both tests only look. The key is still there for doorReadKey, and only that call empties the
  // buffer.
  EXPECT_TRUE(doorKeyPressed());
  EXPECT_EQ(doorReadKey(), 'a');
  EXPECT_FALSE(termState.extendedKey);
  EXPECT_FALSE(localKeyWaiting());

  machine.pressExtended(pc::scan::Up);
  // readLocalKey hands back the scan code and marks it through extendedKey; doorReadKey turns such
  // a key into 0 with the mark off, as a later test shows.
  EXPECT_EQ(readLocalKey(), pc::scan::Up);
  EXPECT_TRUE(termState.extendedKey);
}

TEST_F(Input, ALocalKeyWaitHasNoTimeOut) {
  // 900 seconds is far beyond the 61 and 121 at which a remote wait rings and ends, so neither
  // limit can be at work here. The empty console shows that no bell rang.
  machine.typeAfter(900, "z");
  int64_t t0 = machine.clock.localMicros();
  EXPECT_EQ(doorReadKey(), 'z');
  EXPECT_GE(secondsSince(t0), 900);
  EXPECT_EQ(local(), "");
}

TEST_F(Input, EveryExtendedKeyButF9AndF10ReadsAsZero) {
  for (int sc = 1; sc < 256; ++sc) {
    // These two are the sysop's own keys, and reading either one ends the door.
    if (sc == pc::scan::F9 || sc == pc::scan::F10) continue;
    machine.pressExtended(static_cast<uint8_t>(sc));
    EXPECT_EQ(doorReadKey(), 0) << "scan " << sc;
    EXPECT_FALSE(termState.extendedKey);
  }
  EXPECT_EQ(local(), "");
}

TEST_F(Input, F10EndsTheDoorWithItsTwoLines) {
  termState.screenRows = 23;
  termState.windowTop = 5;  // the terminate key resets the window first
  // The key typed before F10 is still delivered. The door ends only when the read reaches F10, so
  // keys are handled in the order they were pressed.
  machine.type("x");
  machine.pressExtended(pc::scan::F10);
  EXPECT_EQ(doorReadKey(), 'x');
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  EXPECT_EQ(termState.windowTop, 1);
  // The bottom follows screenRows, set to 23 above, so a fixed 24 would be noticed.
  EXPECT_EQ(termState.windowBottom, 23);
  EXPECT_EQ(local(),
            "\x1b[1;1H\x1b[2J"
            "The SysOp has terminated this program.\r\n"
            "Please standby as control returns to the BBS.");
}

TEST_F(Input, F10InRemoteModeReachesTheCallerToo) {
  goRemote();
  termState.screenRows = 24;
  // goRemote has already discarded what opening the line sent, so the comparison below covers the
  // output of F10 alone.
  machine.pressExtended(pc::scan::F10);
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  EXPECT_EQ(sent(),
            "\x1b[1;1H\x1b[2J"
            "The SysOp has terminated this program.\r\n"
            "Please standby as control returns to the BBS.");
}

// Noise characters before the final bell.
void expectNoise(const std::string& out) {
  // Ends this helper early, because back() on an empty string is undefined.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\a');
  std::string noise = out.substr(0, out.size() - 1);
  EXPECT_GE(noise.size(), 8u);
  EXPECT_LE(noise.size(), 22u);
  // Unsigned, so that bytes from 128 up are compared as 128 to 254 and not as negative numbers.
  // The range leaves out control characters, the space and 255.
  for (unsigned char c : noise) {
    EXPECT_GE(c, 33);
    EXPECT_LE(c, 254);
  }
}

TEST_F(Input, F9SendsNoiseAndABellThenHangsUp) {
  goRemote();
  machine.pressExtended(pc::scan::F9);
  int64_t t0 = machine.clock.localMicros();
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  // sent() empties the caller's side, so the bytes are kept for two uses: their form, and the
  // comparison with what the sysop saw.
  std::string out = sent();
  expectNoise(out);
  EXPECT_EQ(local(), out);
  EXPECT_EQ(caller.dtrDrops(), 1);
  EXPECT_FALSE(caller.dtr());
  EXPECT_GT(secondsSince(t0), 2.9);  // the lines stay low for about 3 seconds
  EXPECT_LT(secondsSince(t0), 3.3);
}

// Does nothing; only its address counts, as a mark to recognise in the vector table.
void sentinelHandler() {}

TEST_F(Input, F9InLocalModeHangsUpTheConfiguredPortAndLeavesTheVectorAlone) {
  // Local mode on COM2: the noise is for the sysop alone, the hang-up
  // drives only COM2's modem control register, and serialClose hands back
  // no vector, since local mode never took one.
  lineState.portIndex = 1;
  lineState.irqNumber = 3;
  // Has to follow the port and IRQ assignments, because the next line already uses the vector
  // derived from them.
  derivePortSettings();
  dosSetVector(static_cast<uint8_t>(lineState.irqVector), sentinelHandler);
  // The wait starts on a tick edge, so no part of a tick is lost from it. That allows a lower
  // bound of 3.0 seconds, where the remote test above has to accept 2.9.
  machine.clock.advanceToNextTick();
  // Drops the port accesses made so far, so that the loop over the trace sees only what F9 causes.
  serial.trace.clear();
  machine.pressExtended(pc::scan::F9);
  int64_t t0 = machine.clock.localMicros();
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  EXPECT_GE(secondsSince(t0), 3.0);  // the lines stay low for about 3 seconds
  EXPECT_LT(secondsSince(t0), 3.2);
  expectNoise(local());
  for (int com = 1; com <= 4; ++com) EXPECT_EQ(serial.line(com).takeSent(), "") << "COM" << com;
  EXPECT_EQ(serial.line(2).dtrDrops(), 1);
  EXPECT_FALSE(serial.line(2).dtr());
  EXPECT_FALSE(serial.line(2).rts());
  EXPECT_EQ(serial.line(1).dtrDrops(), 0);
  int mcrWrites = 0;
  for (const pc::PortAccess& a : serial.trace) {
    if (!a.write) continue;
    // 0x2FC is COM2's modem control register, and writing 0 lowers DTR and RTS together. A write
    // to another port or with another value fails; reads are passed over.
    EXPECT_EQ(a, (pc::PortAccess{true, 0x2FC, 0x00}));
    ++mcrWrites;
  }
  // Without this, a trace with no writes at all would pass the loop above.
  EXPECT_GT(mcrWrites, 0);
  EXPECT_EQ(dosGetVector(static_cast<uint8_t>(lineState.irqVector)), &sentinelHandler);
}

TEST_F(Input, F9NoiseVariesInLengthAcrossCalls) {
  // In local mode the hang-up still runs on the configured port.
  std::vector<size_t> lengths;
  for (int i = 0; i < 12; ++i) {
    machine.pressExtended(pc::scan::F9);
    EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
    std::string out = local();
    expectNoise(out);
    lengths.push_back(out.size());
  }
  // Comparing with the first length is enough: if no other one differs from it, they are all
  // equal.
  bool varies = false;
  for (size_t n : lengths) varies = varies || n != lengths[0];
  EXPECT_TRUE(varies);
}

TEST_F(Input, RemoteWaitBellsAt61SecondsAndEndsAt121) {
  goRemote();
  int64_t t0 = machine.clock.localMicros();
  std::string at60_9, at61_1, at120_9;
  // Each look takes the bytes away, so a string holds only what was sent since the look before.
  // The bell must fall between 60.9 and 61.1 seconds, and nothing may follow it up to 120.9.
  machine.after(60.9, [&] { at60_9 = caller.takeSent(); });
  machine.after(61.1, [&] { at61_1 = caller.takeSent(); });
  machine.after(120.9, [&] { at120_9 = caller.takeSent(); });
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  double ended = secondsSince(t0);
  EXPECT_GT(ended, 120.9);
  EXPECT_LT(ended, 121.1);
  EXPECT_EQ(at60_9, "");
  EXPECT_EQ(at61_1, "\a");
  EXPECT_EQ(at120_9, "");
  // The second bell and the line end go to the caller; the explanation after them appears only on
  // the sysop's screen.
  EXPECT_EQ(sent(), "\a\r\n");
  EXPECT_EQ(local(),
            "\a"
            "\a\r\n"
            "\x1b[2J"
            "Program timeout.  "
            "No input for 2 minutes.\r\n"
            "Returning control to BBS.\r\n");
}

// The key wait releases its time slice after each look: lean stepping (the
// whole-call fuzz driver's) waits there, step by step pacing still after its
// quiet polls. Either way the fast transmit window the prompt opened holds no
// tick count past a wait, so the time-out comes on time also with carrier
// watching off (no port read that would close the window).
TEST(KeyWait, IdlesAtItsReleaseOnlyUnderLeanStepping) {
  struct Case {
    const char* name;
    bool lean;
    bool carrierCheck;
  };
  const Case cases[] = {
      {"lean", true, true},
      {"lean, carrier watching off", true, false},
      {"step by step", false, true},
      {"step by step, carrier watching off", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own machine and serial board, so pacing, clock and line start afresh
    // instead of carrying over from the case before.
    pc::TestMachine machine;
    pc::TestSerial board;
    pc::TestLine& line = board.line(1);
    resetDoorState();
    testkit::putDoorRemoteOnCom1();
    lineState.carrierCheck = c.carrierCheck;
    serialOpen();
    pc::setPortTrace(nullptr);
    pc::allowFastSendInTests(true);
    if (c.lean) pc::steppedPacing().setLean(true);
    doorWrite("SELECT: ", false);
    int idles = 0;
    // Starting at the two extremes lets the first measured gap set both most and fewest.
    uint64_t last = pc::serviceCalls(), most = 0, fewest = UINT64_MAX;
    pc::setTestIdle([&] {
      uint64_t calls = pc::serviceCalls() - last;
      // The first gap is left out, since it also contains the calls made before the key wait
      // settled into its loop.
      if (idles++ > 0) {
        most = std::max(most, calls);
        fewest = std::min(fewest, calls);
      }
      last = pc::serviceCalls();
      // The clock moves 5 seconds at each idle. The time-out falls due at about 121 seconds and is
      // noticed at the next step, the 25th, at 125; that is where the limits of 125.0 and 25 below
      // come from.
      machine.clock.advanceSeconds(5);
    });
    int64_t t0 = machine.clock.localMicros();
    EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
    double ended = static_cast<double>(machine.clock.localMicros() - t0) / 1e6;
    EXPECT_GT(ended, 120.0);
    EXPECT_LE(ended, 125.0);
    EXPECT_LE(idles, 25);
    // Lean stepping must go idle well before the quiet polls would add up; step by step pacing
    // must first have made the full number of them.
    if (c.lean) EXPECT_LT(most, uint64_t{pc::QuietPollsBeforeIdle / 2});
    else EXPECT_GE(fewest, uint64_t{pc::QuietPollsBeforeIdle});
    EXPECT_EQ(line.takeSent(), "SELECT: \a\a\r\n");
    // Done while the machine and the board still exist, as the fixture's TearDown does for the
    // other tests.
    resetDoorState();
  }
}

TEST_F(Input, AKeyAfterTheBellIsReturnedNormally) {
  goRemote();
  // 90 seconds lies between the bell at 61 and the end at 121, so the wait has rung once and is
  // still open.
  machine.pressAfter(90, pc::characterKey('k'));
  EXPECT_EQ(doorReadKey(), 'k');
  EXPECT_EQ(sent(), "\a");
}

TEST_F(Input, TheModemByteComesBeforeTheLocalKey) {
  goRemote();
  caller.push("m");
  machine.type("k");
  // Moves the caller's byte across the line first. Otherwise only the local key would be waiting,
  // and the order would not be tested.
  settle();
  EXPECT_TRUE(doorKeyPressed());
  EXPECT_EQ(doorReadKey(), 'm');
  EXPECT_TRUE(localKeyWaiting());
  EXPECT_EQ(doorReadKey(), 'k');
  EXPECT_FALSE(doorKeyPressed());
}

TEST_F(Input, CarrierIsTestedBeforeAWaitingModemByteIsTaken) {
  // A byte that arrived just before the caller hung up is not a key.
  goRemote();
  caller.push("m");
  settle();
  // The test means something only if the byte has arrived before the carrier drops.
  ASSERT_TRUE(serialByteWaiting());
  caller.dropCarrier();
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  // The byte is still in the buffer, so the wait ended without reading it.
  EXPECT_TRUE(serialByteWaiting());
  EXPECT_EQ(local(), "\x1b[2JProgram timeout.  Carrier Dropped.\r\nReturning control to BBS.\r\n");
}

TEST_F(Input, CarrierLossEndsTheWaitWithoutBell) {
  goRemote();
  // 30 seconds is before the first bell, so the empty output to the caller shows that the lost
  // carrier ended the wait and not a time-out.
  machine.after(30, [&] { caller.dropCarrier(); });
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(local(), "\x1b[2JProgram timeout.  Carrier Dropped.\r\nReturning control to BBS.\r\n");
}

TEST_F(Input, WithCarrierWatchingOffOnlyTheTimeOutEndsTheWait) {
  goRemote();
  lineState.carrierCheck = false;
  machine.after(30, [&] { caller.dropCarrier(); });
  int64_t t0 = machine.clock.localMicros();
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  EXPECT_GT(secondsSince(t0), 120.9);
  EXPECT_NE(local().find("No input for 2 minutes."), std::string::npos);
}

TEST_F(Input, RemoteWaitSpanningMidnightStillTimesOut) {
  // Midnight comes 60 seconds into the wait, one second before the bell is due, so both the bell
  // and the end are timed against a restarted count.
  machine.clock.set(2026, 3, 1, 23, 59, 0);
  goRemote();
  int64_t t0 = machine.clock.localMicros();
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  EXPECT_GT(secondsSince(t0), 120.9);
  EXPECT_LT(secondsSince(t0), 121.1);
}

// The wall clock steps (summer time starts or ends, NTP or the sysop sets
// it) during the remote key wait: the bell and the end come when they
// would, and DOS's time shows the step.
TEST_F(Input, AWallClockStepEndsNoWaitEarlyOrLate) {
  goRemote();
  for (double step : {3600.0, -3600.0, 3 * 86400.0, -86400.0, -20.0}) {
    SCOPED_TRACE(step);
    machine.clock.set(2026, 3, 29, 1, 59, 50);
    int64_t t0 = machine.clock.localMicros();
    int hourAfter = -1;
    // The step comes at exactly 2:00:00, in the middle of the wait, and the hour is read at once
    // to show that DOS's time did move.
    machine.after(10, [&] {
      machine.clock.stepWallClock(step);
      hourAfter = dosGetTime().hour;
    });
    std::string at60_9, at61_1;
    machine.after(60.9, [&] { at60_9 = caller.takeSent(); });
    machine.after(61.1, [&] { at61_1 = caller.takeSent(); });
    EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
    EXPECT_GT(secondsSince(t0), 120.9);
    EXPECT_LT(secondsSince(t0), 121.1);
    EXPECT_EQ(at60_9, "");
    EXPECT_EQ(at61_1, "\a");
    // Brings the stepped time back into one day; the added 86400 is for negative remainders. A
    // step of -86400 gives 7200 - 86400 = -79200, then 7200, hour 2. A step of -20 gives 7180,
    // hour 1.
    int expectedHour = static_cast<int>(((2 * 3600 + static_cast<int64_t>(step)) % 86400 + 86400) % 86400 / 3600);
    EXPECT_EQ(hourAfter, expectedHour);
    // Empties both sides, so the next step does not find the bell and messages of this one.
    local();
    caller.takeSent();
  }
}

TEST_F(Input, FlushInputEmptiesBothSourcesAndDiscardsSysopKeys) {
  goRemote();
  caller.push("modem");
  machine.type("ab");
  // Read by doorReadKey, this key would end the door. Here it is thrown away with the letters
  // around it, and the empty console shows that it had no effect.
  machine.pressExtended(pc::scan::F10);
  machine.type("c");
  settle();
  flushInput();
  EXPECT_FALSE(doorKeyPressed());
  EXPECT_FALSE(serialByteWaiting());
  EXPECT_EQ(local(), "");
  // A byte that arrives after the flush is read as usual, so the flush leaves the line usable.
  caller.push("n");
  EXPECT_EQ(doorReadKey(), 'n');
}

// The colour question answered Yes, as the sysop or the caller sees it.
const char* const ColorYesScreen =
    "\x1b[2J"
    "\x1b[00;37m"
    "Do you want color? [Y/N] "
    "\x1b[00;01;34m"
    "Yes\r\n"
    "\r\n"
    "\x1b[00;01;37m"
    "Thank you.  Please enjoy the game.\r\n";

TEST_F(Input, AskColorYes) {
  // Letters, digits, Enter and an arrow key are no answer. The question goes on waiting without
  // echoing them, and a small y counts as Yes.
  machine.type("x1\r");
  machine.pressExtended(pc::scan::Up);
  machine.type("y");
  askColor();
  EXPECT_TRUE(termState.colorEnabled);
  EXPECT_EQ(local(), ColorYesScreen);
}

TEST_F(Input, AskColorNo) {
  for (const char* answer : {"n", "N"}) {
    // Switched on before each answer, so that finding it off proves that this answer did it and
    // not the pass before.
    termState.colorEnabled = true;
    machine.type(std::string("q") + answer);
    askColor();
    EXPECT_FALSE(termState.colorEnabled);
    EXPECT_EQ(local(),
              "\x1b[2J"
              "\x1b[00;37m"
              "Do you want color? [Y/N] "
              "\x1b[00;01;37m"
              "No\r\n"
              "\r\n"
              "\x1b[00;01;37m"
              "Thank you.  Please enjoy the game.\r\n");
  }
}

TEST_F(Input, AskColorRemoteTakesTheCallersAnswer) {
  goRemote();
  // The answer is already on its way when the question is asked, and it must not be lost to the
  // screen output that comes first.
  caller.push("Y");
  askColor();
  EXPECT_TRUE(termState.colorEnabled);
  EXPECT_EQ(sent(), ColorYesScreen);
}

// The result is limit + start minute - minute - 60 * (hour - start hour), kept in 16 bits. In the
// first row hour 0 after 23 counts as one hour: 60 + 50 - 10 - 60 = 40. From 22 to 0 nothing is
// adjusted: 60 - 30 + 60 * 22 = 1350. The wrap row gives 32826, which becomes -32710.
TEST_F(Input, MinutesLeft) {
  struct Case {
    int16_t limit;
    uint16_t startHour, startMinute;
    int hour, minute;
    int16_t left;
  } cases[] = {
      {60, 23, 50, 0, 10, 40},        {30, 10, 15, 10, 50, -5}, {60, 22, 0, 0, 30, 1350},  // only 23 to 0 is adjusted
      {10, 23, 55, 1, 0, 1385},        // 10 + 55 - 0 - 60 * (1 - 23)
      {32767, 10, 59, 10, 0, -32710},  // 16-bit wrap
      {-32768, 0, 0, 0, 1, 32767},
  };
  for (const Case& c : cases) {
    termState.timeLimit = c.limit;
    termState.startHour = c.startHour;
    termState.startMinute = c.startMinute;
    // The 42 seconds must make no difference, since only hours and minutes count.
    machine.clock.set(2026, 3, 1, c.hour, c.minute, 42);
    EXPECT_EQ(minutesLeft(), c.left) << c.limit << " " << c.startHour << ":" << c.startMinute;
  }
}

TEST_F(Input, TimeoutExitScreens) {
  EXPECT_EQ(pc::exitCodeOf([] { timeoutExit(false); }), 0);
  EXPECT_EQ(local(), "\x1b[2JProgram timeout.  No input for 2 minutes.\r\nReturning control to BBS.\r\n");
  // Even with quietLocal set the whole screen appears on the local console. The only difference
  // from the first call is the line end in front of it.
  termState.quietLocal = true;
  EXPECT_EQ(pc::exitCodeOf([] { timeoutExit(true); }), 0);
  EXPECT_EQ(local(), "\r\n\x1b[2JProgram timeout.  No input for 2 minutes.\r\nReturning control to BBS.\r\n");
}

TEST_F(Input, TimeoutExitRestoresTheSerialVector) {
  // 0x0C is the vector of IRQ 4, which COM1 uses. It is read before goRemote because opening the
  // port replaces it, and the exit has to put this same handler back.
  InterruptHandler before = dosGetVector(0x0C);
  goRemote();
  EXPECT_NE(dosGetVector(0x0C), before);
  EXPECT_EQ(pc::exitCodeOf([] { timeoutExit(true); }), 0);
  EXPECT_EQ(dosGetVector(0x0C), before);
}

}  // namespace
