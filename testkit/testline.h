// In-memory lines for in-process tests: a test plays the caller on a COM
// port of the test machine. Typical use:
//
//   pc::TestMachine machine;
//   pc::TestSerial serial;            // UARTs and controllers, a line on every port
//   pc::TestLine& caller = serial.line(1);
//   caller.push("b\r");                // the caller types
//   ... run door code ...
//   EXPECT_EQ(caller.takeSent(), "...");  // what the door sent
//   caller.dropCarrier();              // the caller hangs up
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/serial/line.h"
#include "pc/serial/uart.h"

namespace pc {

class TestLine : public QueuedLine {
 public:
  TestLine();

  // Bytes from the caller; they reach the UART one at a time.
  void push(std::string_view bytes);
  // Everything the door has sent that left the transmit queue.
  const std::string& sent() const { return sent_; }
  std::string takeSent();

  // The caller hangs up: DCD low and the transmitter never ready again.
  void dropCarrier() override { QueuedLine::dropCarrier(); }
  // A new connection: DCD high, transmitter working, queues empty.
  void raiseCarrier();
  // A caller who stops reading: queued output stays, so THRE clears once
  // the queue is full.
  void stallTransmitter(bool stalled) { stalled_ = stalled; }
  // Whether the transmitter has been found unable to take a byte (stalled
  // and full, or gone) since the line was made or its carrier last raised.
  bool transmitRefused() const { return refused_; }
  void setClearToSend(bool cts) { cts_ = cts; }

  // The modem control lines as the UART drives them.
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  // Changes of DTR seen, for hang-up tests.
  int dtrDrops() const { return dtrDrops_; }

  void setModemControl(bool dtr, bool rts) override;
  bool transmitReady() override;
  bool pump() override;
  void addPollFds(std::vector<pollfd>&) override {}

 protected:
  void flushTransmit() override;
  bool connectionCarrier() override { return true; }
  bool connectionClearToSend() override { return cts_; }

 private:
  std::string sent_;
  bool stalled_ = false;
  bool refused_ = false;
  bool cts_ = true;
  bool dtr_ = true;
  bool rts_ = true;
  int dtrDrops_ = 0;
};

// Serial hardware on the test machine with a TestLine behind each of the
// four ports, and a trace of every access to the serial devices. Create it
// after the pc::TestMachine.
class TestSerial {
 public:
  TestSerial();
  ~TestSerial();
  TestSerial(const TestSerial&) = delete;
  TestSerial& operator=(const TestSerial&) = delete;

  TestLine& line(int com) { return *lines_[static_cast<size_t>(com - 1)]; }
  Uart8250& uart(int com) { return board_->uarts[static_cast<size_t>(com - 1)]; }
  PicPair& pics() { return board_->pics; }

  // Accesses to UART and controller ports, oldest first.
  std::vector<PortAccess> trace;

 private:
  SerialBoard* board_;
  std::array<std::unique_ptr<TestLine>, 4> lines_;
};

}  // namespace pc

namespace testkit {

// The door remote on COM1, as start-up leaves a remote call: the line's and
// the terminal's state say remote, and a lost carrier ends the program.
void putDoorRemoteOnCom1();

}  // namespace testkit
