/*
 * Carries bytes between a test and the UARTs in memory: pushed bytes become received input, and
 * queued output collects in sent_ at each pump or takeSent, unless the line is stalled or gone.
 */
#include "testkit/testline.h"

#include "serial/linestate.h"
#include "term/input.h"
#include "term/termstate.h"

namespace pc {

TestLine::TestLine() { addIdleSource(this); }

void TestLine::push(std::string_view bytes) {
  received(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  noteActivity();
}

std::string TestLine::takeSent() {
  flushTransmit();
  std::string s;
  s.swap(sent_);
  return s;
}

void TestLine::raiseCarrier() {
  dropReceived();
  tx_.clear();
  stalled_ = false;
  refused_ = false;
  revive();
}

void TestLine::setModemControl(bool dtr, bool rts) {
  // Counts falling edges only: high, low, low, high adds 1.
  if (dtr_ && !dtr) ++dtrDrops_;
  dtr_ = dtr;
  rts_ = rts;
}

bool TestLine::transmitReady() {
  bool ready = QueuedLine::transmitReady();
  if (!ready) refused_ = true;
  return ready;
}

bool TestLine::pump() {
  takeStage();  // what the door sent the fast way
  // A stalled line reports no activity and keeps its queue, which can then fill.
  if (stalled_ || tx_.empty() || gone()) return false;
  flushTransmit();
  return true;
}

void TestLine::flushTransmit() {
  takeStage();
  if (stalled_ || gone()) return;
  sent_ += tx_;
  tx_.clear();
}

TestSerial::TestSerial() : board_(&installSerialBoard()) {
  for (size_t i = 0; i < lines_.size(); ++i) {
    lines_[i] = std::make_unique<TestLine>();
    board_->uarts[i].attach(lines_[i].get());
  }
  setPortTrace([this](const PortAccess& a) { trace.push_back(a); });
}

TestSerial::~TestSerial() {
  // Runs while trace and the lines still exist, because members are destroyed only after this
  // body.
  setPortTrace(nullptr);
  removeSerialBoard();
}

}  // namespace pc

void testkit::putDoorRemoteOnCom1() {
  lineState.localMode = false;
  termState.remoteMode = true;
  installLineLostExit();
}
