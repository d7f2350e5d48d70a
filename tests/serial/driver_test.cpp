// The UART driver on the test machine: bytes reach the ring through the
// 8250 model and real interrupt delivery, and leave through the transmit
// queue of a test line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "door/doorstate.h"
#include "pc/core/pacing.h"
#include "platform/platform.h"
#include "runtime/halt.h"
#include "serial/ring.h"
#include "serial/uart.h"
#include "term/input.h"
#include "testkit/testline.h"
#include "testkit/testmachine.h"

namespace {

using pc::PortAccess;

// Base port of the UART. The tests add the register number: +1 interrupt enable, +3 line control,
// +4 modem control, +5 line status.
constexpr uint16_t Com1 = 0x3F8;

// Repeats the 26 letters from first on, so a lost, doubled or swapped byte shifts the text and
// fails the comparison.
std::string pattern(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

// Gives each test a machine, its serial hardware and the caller's end of COM1. The door state and
// the ring are globals shared by the whole program, so they are reset on both sides of a test.
// Bytes a test pushes reach the ring only when the machine delivers them, hence a settle() between
// push and read.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, or it would undo the COM1 settings made on the next line.
    resetDoorState();
    testkit::putDoorRemoteOnCom1();
  }
  void TearDown() override { resetDoorState(); }

  // Lets the machine deliver what is pending, as any service call does.
  void settle() {
    for (int i = 0; i < 4; ++i) pc::pollPoint();
  }
  std::string readAll() {
    std::string s;
    while (serialByteWaiting()) s += static_cast<char>(serialReadByte());
    return s;
  }
  // The trace holds reads and writes in the order they happened; this keeps the writes, for tests
  // where the reads do not matter.
  std::vector<PortAccess> writes() const {
    std::vector<PortAccess> w;
    for (const PortAccess& a : serial.trace)
      if (a.write) w.push_back(a);
    return w;
  }

  // The order of the members matters: caller refers into serial, so serial has to be built before
  // it.
  pc::TestMachine machine;
  pc::TestSerial serial;
  pc::TestLine& caller = serial.line(1);
};

TEST_F(Driver, FullRingDropsFurtherBytesAndStoresAgainAfterARead) {
  serialOpen();
  std::string in = pattern(1024);
  caller.push(in + "!");
  settle();
  EXPECT_EQ(rxCount, 1024);
  // Head and tail are equal in a full ring as in an empty one, so only rxCount tells the two
  // apart.
  EXPECT_EQ(rxHead, rxTail);
  EXPECT_FALSE(caller.receiveReady()) << "the dropped byte was still read from the UART";

  EXPECT_EQ(serialReadByte(), 'a');
  // The one byte read has freed one place. "Z" takes it, while the "!" dropped earlier never comes
  // back.
  caller.push("Z");
  settle();
  EXPECT_EQ(rxCount, 1024);
  EXPECT_EQ(readAll(), in.substr(1) + "Z");
}

// Positions run from 1 to 1024, with no 0. After 1023 bytes both stand at 1024; "x" goes into that
// last place and moves the head to 1, "y" moves it to 2, and the tail follows the same way as they
// are read.
TEST_F(Driver, PositionsWrapFrom1024To1) {
  serialOpen();
  caller.push(pattern(1023));
  settle();
  EXPECT_EQ(readAll(), pattern(1023));
  EXPECT_EQ(rxHead, 1024);
  EXPECT_EQ(rxTail, 1024);

  caller.push("xy");
  settle();
  EXPECT_EQ(rxHead, 2);
  EXPECT_EQ(serialReadByte(), 'x');
  EXPECT_EQ(rxTail, 1);
  EXPECT_EQ(serialReadByte(), 'y');
  EXPECT_EQ(rxTail, 2);
}

// The 0 returned here could also be a received byte, so serialByteWaiting() is what tells an empty
// ring from a NUL.
TEST_F(Driver, ReadingAnEmptyRingGivesZeroAndChangesNothing) {
  serialOpen();
  caller.push("ab");
  settle();
  readAll();
  uint16_t tail = rxTail;
  EXPECT_FALSE(serialByteWaiting());
  EXPECT_EQ(serialReadByte(), 0);
  EXPECT_EQ(rxTail, tail);
  EXPECT_EQ(rxCount, 0);
}

TEST_F(Driver, FlushDropsUnreadBytesAndLaterBytesReadNormally) {
  serialOpen();
  caller.push("junk");
  settle();
  serialFlush();
  EXPECT_FALSE(serialByteWaiting());
  EXPECT_EQ(rxHead, rxTail);
  // Interrupts have to be on again after the flush, or no later byte would reach the ring.
  EXPECT_TRUE(pc::interruptsEnabled());
  caller.push("ok");
  settle();
  EXPECT_EQ(readAll(), "ok");
}

TEST_F(Driver, FloodLosesOnlyWhatTheRingCannotHold) {
  serialOpen();
  std::string flood = pattern(10000);
  caller.push(flood);
  settle();
  EXPECT_EQ(readAll(), flood.substr(0, 1024));
  // Of the 10,000 bytes 8,976 are gone. The second settle shows that none of them was merely
  // waiting in the UART for room.
  settle();
  EXPECT_FALSE(serialByteWaiting());
  caller.push("q");
  settle();
  EXPECT_EQ(readAll(), "q");
}

// A handler around the driver's that counts its runs and nesting.
int handlerRuns = 0, handlerDepth = 0, handlerMaxDepth = 0;
// The depth goes up before the driver's handler is called and down after it, so a second delivery
// during the call would record a depth of 2.
void countingHandler() {
  ++handlerRuns;
  handlerMaxDepth = std::max(handlerMaxDepth, ++handlerDepth);
  receiveInterrupt();
  --handlerDepth;
}

TEST_F(Driver, OneInterruptPerByteAndNeverInsideItself) {
  serialOpen();
  handlerRuns = handlerDepth = handlerMaxDepth = 0;
  // Set after serialOpen(), which puts the driver's own handler into the same vector. 0x0C is the
  // vector of IRQ 4.
  dosSetVector(0x0C, countingHandler);
  caller.push(pattern(50));
  settle();
  EXPECT_EQ(handlerRuns, 50);
  EXPECT_EQ(handlerMaxDepth, 1);
  EXPECT_EQ(readAll(), pattern(50));
}

// Each gate between a received byte and the handler holds the byte back
// until it opens again.
TEST_F(Driver, DeliveryWaitsForEveryGate) {
  struct Gate {
    const char* name;
    void (*close)();
    void (*open)();
  };
  // Each pair changes one gate and leaves the others open. 0x03 differs from 0x0B only in bit 3,
  // OUT2, and 0x10 is the mask bit of IRQ 4, which 0xEF clears again.
  const Gate gates[] = {
      {"IER bit 0", [] { portOut(Com1 + 1, 0x00); }, [] { portOut(Com1 + 1, 0x01); }},
      {"OUT2", [] { portOut(Com1 + 4, 0x03); }, [] { portOut(Com1 + 4, 0x0B); }},
      {"PIC mask", [] { portOut(0x21, portIn(0x21) | 0x10); }, [] { portOut(0x21, portIn(0x21) & 0xEF); }},
      {"CPU flag", [] { disableInterrupts(); }, [] { enableInterrupts(); }},
  };
  serialOpen();
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.name);
    g.close();
    caller.push("k");
    settle();
    EXPECT_FALSE(serialByteWaiting());
    // Opening the gate is enough: the byte was held, not lost, so it arrives without a new push.
    // Reading it leaves the ring empty for the next gate.
    g.open();
    settle();
    EXPECT_EQ(readAll(), "k");
  }
}

int plainRuns = 0;
void handlerWithoutEoi() {
  ++plainRuns;
  (void)portIn(Com1);  // takes the byte, never ends the interrupt
}

// Without an end of interrupt the controller keeps IRQ 4 in service (bit 4, 0x10) and holds back
// "b" and "c". The 0x20 written to port 0x20 lets one more run through, which again does not end
// its interrupt, so the count stops at 2 and not 3.
TEST_F(Driver, LineStaysInServiceUntilEndOfInterrupt) {
  serialOpen();
  plainRuns = 0;
  dosSetVector(0x0C, handlerWithoutEoi);
  caller.push("abc");
  settle();
  EXPECT_EQ(plainRuns, 1);
  EXPECT_EQ(serial.pics().master().inService(), 0x10);
  portOut(0x20, 0x20);
  settle();
  EXPECT_EQ(plainRuns, 2);
}

TEST_F(Driver, OpenTouchesExactlyTheRegistersItShould) {
  // While DLAB, bit 7, is set, port +1 reaches the divisor latch and not the interrupt enable
  // register. Open therefore has to clear it before it writes there, and keep the low bits: 0x83
  // becomes 0x03.
  portOut(Com1 + 3, 0x83);  // the board left DLAB set
  serial.trace.clear();
  serialOpen();
  const std::vector<PortAccess> expected = {
      {false, 0x21, 0xB8},     {true, 0x21, 0xA8},      // unmask IRQ 4
      {false, Com1 + 3, 0x83}, {true, Com1 + 3, 0x03},  // clear DLAB only
      {true, Com1 + 1, 0x01},                           // received-data interrupt only
      {true, Com1 + 4, 0x0B},                           // DTR, RTS, OUT2
      {false, Com1 + 5, 0x60},                          // LSR read once
      {true, 0x20, 0x20},                               // end of interrupt
  };
  // Compares the whole trace, reads included, so an added, missing or reordered port access fails.
  EXPECT_EQ(serial.trace, expected);
  EXPECT_EQ(dosGetVector(0x0C), &receiveInterrupt);
  EXPECT_EQ(serial.uart(1).mcr(), 0x0B);
}

void previousHandler() {}

TEST_F(Driver, CloseRestoresTheSavedVectorAndLeavesTheUartRunning) {
  // Installed before the open, so that this is the vector the driver saves and later puts back.
  dosSetVector(0x0C, previousHandler);
  serialOpen();
  serial.trace.clear();
  serialClose();
  EXPECT_EQ(dosGetVector(0x0C), &previousHandler);
  const std::vector<PortAccess> eoi = {{true, 0x20, 0x20}};
  EXPECT_EQ(serial.trace, eoi);
  EXPECT_EQ(serial.uart(1).ier(), 0x01);
  EXPECT_EQ(serial.uart(1).mcr(), 0x0B);
  // A second close must leave the vector as the first one left it.
  serialClose();
  EXPECT_EQ(dosGetVector(0x0C), &previousHandler);
}

TEST_F(Driver, RuntimeErrorWhileOpenHandsTheVectorBack) {
  dosSetVector(0x0C, previousHandler);
  serialOpen();
  // Proves that the open replaced the vector; otherwise the last check would hold even if nothing
  // had been put back.
  ASSERT_NE(dosGetVector(0x0C), &previousHandler);
  EXPECT_EQ(pc::exitCodeOf([] { runtimeError(RuntimeError::DiskReadError, "Disk read error"); }), 100);
  EXPECT_EQ(dosGetVector(0x0C), &previousHandler);
}

TEST_F(Driver, LocalModeTouchesNeitherVectorsNorPorts) {
  // SetUp made the door remote, so both flags are turned round before the open.
  lineState.localMode = true;
  termState.remoteMode = false;
  dosSetVector(0x0C, previousHandler);
  serialOpen();
  serialClose();
  EXPECT_TRUE(serial.trace.empty());
  EXPECT_EQ(dosGetVector(0x0C), &previousHandler);
}

// Local mode wins over everything, then a switched-off check counts as carrier; the DCD line
// decides only for a remote call with the check on.
TEST_F(Driver, CarrierPresentFollowsModeCheckAndDcd) {
  struct Case {
    bool local, check, dcd, expected;
  };
  const Case cases[] = {
      {true, true, false, true},
      {false, false, false, true},
      {false, true, false, false},
      {false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "local " << c.local << " check " << c.check << " dcd " << c.dcd);
    lineState.localMode = c.local;
    lineState.carrierCheck = c.check;
    if (c.dcd) caller.raiseCarrier();
    else caller.dropCarrier();
    EXPECT_EQ(carrierPresent(), c.expected);
  }
}

TEST_F(Driver, SlaveControllerLineIsUnmaskedAndAcknowledgedOnBoth) {
  lineState.irqNumber = 11;
  lineState.irqVector = 0x73;
  lineState.picMask = 0xFB;
  serial.uart(1).setIrq(11);
  serialOpen();
  std::vector<PortAccess> w = writes();
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(w[0], (PortAccess{true, 0x21, 0xB8}));  // cascade line was open already
  EXPECT_EQ(w[1], (PortAccess{true, 0xA1, 0xF7}));
  // The second controller gets its end of interrupt before the first. The size check above keeps
  // these indexes from running below zero.
  EXPECT_EQ(w[w.size() - 2], (PortAccess{true, 0xA0, 0x20}));
  EXPECT_EQ(w[w.size() - 1], (PortAccess{true, 0x20, 0x20}));

  caller.push("hi");
  settle();
  EXPECT_EQ(readAll(), "hi");
  EXPECT_EQ(serial.pics().master().inService(), 0);
  EXPECT_EQ(serial.pics().slave().inService(), 0);
}

// Control bytes, escape sequences and bytes above 0x7F go out untranslated. The cast keeps a
// negative char from being widened with its sign.
TEST_F(Driver, SendPutsBytesOnTheLineExactly) {
  serialOpen();
  std::string text = "Hello\r\n\x1b[1;33m\xC9\xCD\xBB\xFF";
  for (char c : text) serialSend(static_cast<uint8_t>(c));
  EXPECT_EQ(caller.takeSent(), text);
}

TEST_F(Driver, SendWaitsForCtsUnderHandshake) {
  serialOpen();
  lineState.ctsHandshake = true;
  caller.setClearToSend(false);
  int idles = 0;
  // The wait only passes if something moves the fake clock, so each idle call moves it by one
  // tick. The tenth also raises CTS, which lets the send finish.
  pc::setTestIdle([&] {
    machine.clock.advanceToNextTick();
    if (++idles == 10) caller.setClearToSend(true);
  });
  serialSend('x');
  EXPECT_GE(idles, 10);
  EXPECT_EQ(caller.takeSent(), "x");
}

// A caller who stops reading, or hangs up while the door waits to send.
TEST_F(Driver, BlockedTransmitEndsTheCall) {
  struct Case {
    const char* name;
    bool dropCarrier;  // the caller hangs up a few ticks into the wait
    bool cts;          // false: CTS low under handshake instead of a full queue
    const char* screen;
    double minSeconds, maxSeconds;
  };
  const Case cases[] = {
      {"stalled reader", false, true, "No input for 2 minutes.", 61, 64},
      {"CTS held low", false, false, "No input for 2 minutes.", 61, 67},
      {"carrier lost", true, true, "Carrier Dropped.", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case before this one ended the call, so the carrier is raised and the port opened again
    // for each.
    caller.raiseCarrier();
    serialOpen();
    // Room for 16 bytes, so the 100 sends below are sure to meet a full queue when the transmitter
    // stands still.
    caller.setTransmitCapacity(16);
    lineState.ctsHandshake = !c.cts;
    caller.setClearToSend(c.cts);
    caller.stallTransmitter(c.cts);
    machine.clearConsole();
    int idles = 0;
    pc::setTestIdle([&] {
      machine.clock.advanceToNextTick();
      // The fifth idle call falls inside the wait, so the carrier is lost while a byte is still to
      // be sent.
      if (++idles == 5 && c.dropCarrier) caller.dropCarrier();
    });
    int64_t start = machine.clock.localMicros();
    int code = pc::exitCodeOf([&] {
      for (int i = 0; i < 100; ++i) serialSend('.');
    });
    double seconds = (machine.clock.localMicros() - start) / 1e6;
    EXPECT_EQ(code, 0);
    EXPECT_NE(machine.console().find(c.screen), std::string::npos) << machine.console();
    EXPECT_GE(seconds, c.minSeconds);
    EXPECT_LE(seconds, c.maxSeconds);
    // Held low, CTS leaves the transmitter ready; a new carrier forgets it.
    EXPECT_EQ(caller.transmitRefused(), c.cts);
    caller.stallTransmitter(false);
    caller.setTransmitCapacity(pc::QueuedLine::DefaultTransmitCapacity);
  }
}

// The wall clock steps during the hang-up and the transmit wait: both last
// as long as ever.
TEST_F(Driver, AWallClockStepChangesNoHangUpOrTransmitTime) {
  serialOpen();
  caller.setTransmitCapacity(16);
  // An hour forward and an hour back. The limits below hold across both steps, so localMicros()
  // does not move with the wall clock and can measure the wait.
  for (double step : {3600.0, -3600.0}) {
    SCOPED_TRACE(step);
    int idles = 0;
    pc::setTestIdle([&] {
      machine.clock.advanceToNextTick();
      if (++idles == 5) machine.clock.stepWallClock(step);
    });
    int64_t start = machine.clock.localMicros();
    hangUp();
    double seconds = (machine.clock.localMicros() - start) / 1e6;
    EXPECT_GE(seconds, 3.0);
    EXPECT_LT(seconds, 3.2);

    // The hang-up is over; with the carrier raised again it is the stalled transmitter, and not a
    // lost carrier, that ends the call.
    caller.raiseCarrier();
    caller.stallTransmitter(true);
    // Counting starts again so that the clock also steps during the transmit wait.
    idles = 0;
    start = machine.clock.localMicros();
    EXPECT_EQ(pc::exitCodeOf([] {
                for (int i = 0; i < 100; ++i) serialSend('.');
              }),
              0);
    seconds = (machine.clock.localMicros() - start) / 1e6;
    EXPECT_GE(seconds, 61.0);
    EXPECT_LE(seconds, 64.0);
    caller.stallTransmitter(false);
    serialOpen();
  }
  // The hook refers to a counter local to the loop body, so it must not be called after the loop.
  pc::setTestIdle(nullptr);
}

// The built program's pacing against the fake clock: after each idle wait
// the machine takes, the fake clock moves on by as long as the wait really
// lasted, to half a millisecond before a tick, so that a wait until the next
// tick lasts about a millisecond and counts as one tick.
class ClockFollowsIdleWaits : public pc::IdleSource {
 public:
  explicit ClockFollowsIdleWaits(pc::FakeClock& clock) : clock_(clock) {
    // Puts the clock half a millisecond before a tick ahead of registering, so the first wait
    // starts from the same place as the later ones.
    moveOn(0);
    pc::addIdleSource(this);
  }
  ~ClockFollowsIdleWaits() override { pc::removeIdleSource(this); }
  bool pump() override {
    int64_t now = pc::monotonicMicros();
    int64_t waited = now - lastPump_;
    lastPump_ = now;
    // The clock moves only when the count of idle waits has changed. lastPump_ is renewed on every
    // call, so the time carried over is that since the last pump and not since the last wait.
    if (pc::idleWaits() != seen_) moveOn(waited);
    seen_ = pc::idleWaits();
    return false;
  }
  void addPollFds(std::vector<pollfd>&) override {}

 private:
  void moveOn(int64_t micros) {
    // From 500 microseconds before a tick, the minimum of 500 reaches that tick, the next line
    // goes to the one after, and the last steps back 500: one whole tick in all. With less, the
    // clock would end where it began.
    clock_.advanceMicros(std::max<int64_t>(micros, 500));
    clock_.advanceToNextTick();
    clock_.advanceMicros(-500);
  }
  pc::FakeClock& clock_;
  uint64_t seen_ = pc::idleWaits();
  int64_t lastPump_ = pc::monotonicMicros();
};

TEST_F(Driver, AStalledTransmitterEndsTheCallOnTimeUnderTheHostPacing) {
  serialOpen();
  caller.setTransmitCapacity(16);
  caller.stallTransmitter(true);
  // Takes away the stepped pacing the tests run under; it is put back below as soon as the call
  // has ended.
  pc::setIdlePolicy(nullptr);
  ClockFollowsIdleWaits waits(machine.clock);
  int64_t start = machine.clock.localMicros();
  int code = pc::exitCodeOf([&] {
    for (int i = 0; i < 100; ++i) serialSend('.');
  });
  double seconds = (machine.clock.localMicros() - start) / 1e6;
  pc::setIdlePolicy(&pc::steppedPacing());
  EXPECT_EQ(code, 0);
  EXPECT_NE(machine.console().find("No input for 2 minutes."), std::string::npos) << machine.console();
  // 61 whole seconds, and the polls between two looks at the clock pass
  // within a few ticks.
  EXPECT_GE(seconds, 61.0);
  EXPECT_LE(seconds, 61.5);
}

TEST_F(Driver, HangUpHoldsModemControlLowForAboutThreeSeconds) {
  serialOpen();
  // Starting on a tick keeps a part of a tick out of the measured time.
  machine.clock.advanceToNextTick();
  serial.trace.clear();
  int64_t start = machine.clock.localMicros();
  hangUp();
  double seconds = (machine.clock.localMicros() - start) / 1e6;
  EXPECT_GE(seconds, 3.0);
  EXPECT_LT(seconds, 3.2);
  std::vector<PortAccess> w = writes();
  ASSERT_FALSE(w.empty());
  // The zero may be written more than once during the hold, but no other port or value is allowed.
  // The caller still sees a single drop of DTR.
  for (const PortAccess& a : w) EXPECT_EQ(a, (PortAccess{true, Com1 + 4, 0x00}));
  EXPECT_FALSE(caller.dtr());
  EXPECT_FALSE(caller.rts());
  EXPECT_EQ(caller.dtrDrops(), 1);
}

}  // namespace
