// The 8250 and 8259 models at register level.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testkit/testline.h"
#include "testkit/testmachine.h"

namespace {

// Drives emulated COM ports through portIn and portOut and compares the answers with the state of
// a test line at the far end. Each test starts on a machine and serial ports of its own, then
// works from both sides: register access here, push, dropCarrier or takeSent there. Some registers
// change when read, so the order of reads within a test matters.
constexpr uint16_t Com2 = 0x2F8;

class UartModel : public ::testing::Test {
 protected:
  pc::TestMachine machine;
  pc::TestSerial serial;
  pc::TestLine& line = serial.line(2);
};

TEST_F(UartModel, EmptyPortsReadFFAndIgnoreWrites) {
  portOut(0x3F0, 0x12);
  EXPECT_EQ(portIn(0x3F0), 0xFF);
  EXPECT_EQ(portIn(0x300), 0xFF);
  EXPECT_EQ(portIn(0x2FF), 0x00);  // COM2's scratch register is there
}

TEST_F(UartModel, LineStatusFollowsTheLine) {
  EXPECT_EQ(portIn(Com2 + 5), 0x60);  // THRE and TEMT, no data
  line.push("A");
  EXPECT_EQ(portIn(Com2 + 5), 0x61);
  EXPECT_EQ(portIn(Com2), 'A');
  EXPECT_EQ(portIn(Com2 + 5), 0x60);
  EXPECT_EQ(portIn(Com2), 'A') << "an empty receive buffer reads its last byte again";

  line.stallTransmitter(true);
  line.setTransmitCapacity(2);
  portOut(Com2, '1');
  EXPECT_EQ(portIn(Com2 + 5), 0x20) << "queued output: THRE without TEMT";
  portOut(Com2, '2');
  EXPECT_EQ(portIn(Com2 + 5), 0x00) << "full queue, stalled reader: THRE clear";
  line.stallTransmitter(false);
  EXPECT_EQ(portIn(Com2 + 5), 0x60);
  EXPECT_EQ(line.takeSent(), "12");

  line.dropCarrier();
  EXPECT_EQ(portIn(Com2 + 5) & 0x20, 0) << "a gone line's transmitter is never ready";
}

TEST_F(UartModel, DivisorLatchTakesOffsetsZeroAndOne) {
  // Bit 7 of 0x83 switches offsets 0 and 1 to the divisor; 0x03 below switches them back.
  portOut(Com2 + 3, 0x83);
  portOut(Com2, 0x30);
  portOut(Com2 + 1, 0x00);
  EXPECT_EQ(portIn(Com2), 0x30);
  portOut(Com2 + 3, 0x03);
  EXPECT_EQ(portIn(Com2 + 1), 0x00);  // IER untouched
  EXPECT_EQ(line.takeSent(), "") << "a divisor write is not a byte to send";
}

TEST_F(UartModel, ModemStatusShowsLinesAndDeltasUntilRead) {
  EXPECT_EQ(portIn(Com2 + 6), 0xB0 | 0x0B);  // CTS, DSR, DCD, all new
  EXPECT_EQ(portIn(Com2 + 6), 0xB0);
  line.dropCarrier();
  EXPECT_EQ(portIn(Com2 + 6), 0x0B);
  line.raiseCarrier();
  line.setClearToSend(false);
  // CTS is as low as at the last read, so its delta, 0x01, stays clear; DSR and DCD rose, giving
  // 0x02 and 0x08.
  EXPECT_EQ(portIn(Com2 + 6), 0xA0 | 0x02 | 0x08);
}

TEST_F(UartModel, InterruptIdentificationByPriority) {
  EXPECT_EQ(portIn(Com2 + 2), 0x01);
  portOut(Com2 + 1, 0x0B);  // data, THRE and modem status
  (void)portIn(Com2 + 6);
  EXPECT_EQ(portIn(Com2 + 2), 0x02) << "THRE raised when enabled while empty";
  // 0x01 means nothing pending. Without the modem status read above, its deltas would still be
  // pending here and give 0x00.
  EXPECT_EQ(portIn(Com2 + 2), 0x01) << "reading the identification cleared THRI";
  line.push("x");
  EXPECT_EQ(portIn(Com2 + 2), 0x04);
  (void)portIn(Com2);
  line.dropCarrier();
  EXPECT_EQ(portIn(Com2 + 2), 0x00);
  (void)portIn(Com2 + 6);
  EXPECT_EQ(portIn(Com2 + 2), 0x01);
  // Written with the carrier down, so the transmitter becomes ready only at raiseCarrier.
  portOut(Com2, 'y');
  line.raiseCarrier();
  (void)portIn(Com2 + 6);
  EXPECT_EQ(portIn(Com2 + 2), 0x02) << "THRE again after a write once the transmitter is ready";
}

TEST_F(UartModel, ModemControlReachesTheLine) {
  portOut(Com2 + 4, 0x00);
  EXPECT_FALSE(line.dtr());
  EXPECT_FALSE(line.rts());
  portOut(Com2 + 4, 0x0B);
  EXPECT_TRUE(line.dtr());
  EXPECT_TRUE(line.rts());
  EXPECT_EQ(portIn(Com2 + 4), 0x0B);
}

TEST_F(UartModel, ControllerInitialisationAndRegisterReads) {
  // ICW1..ICW4 on the master, as a BIOS does: vector base 0x50.
  portOut(0x20, 0x11);
  portOut(0x21, 0x50);
  portOut(0x21, 0x04);
  portOut(0x21, 0x01);
  EXPECT_EQ(portIn(0x21), 0x00);
  EXPECT_EQ(serial.pics().master().vectorBase(), 0x50);
  portOut(0x21, 0xF7);  // only IRQ 3 (COM2) open
  int calls = 0;
  // A lambda without captures can use a static, but not the local calls.
  static int* counter;
  counter = &calls;
  // Base 0x50 plus IRQ 3. The handler sends no EOI, so bit 3 (0x08) is still in service when read
  // below.
  dosSetVector(0x53, [] {
    ++*counter;
    (void)portIn(Com2);
  });
  portOut(Com2 + 1, 0x01);
  // OUT2 lets the UART's interrupt through to the controller.
  portOut(Com2 + 4, 0x08);
  line.push("z");
  pc::pollPoint();
  EXPECT_EQ(calls, 1);
  portOut(0x20, 0x0B);  // OCW3: read the in-service register
  EXPECT_EQ(portIn(0x20), 0x08);
  portOut(0x20, 0x63);  // specific EOI for line 3
  EXPECT_EQ(portIn(0x20), 0x00);
}

}  // namespace
