/*
 * Keeps a serial line in memory for tests. Pushed bytes wait in rx_, while sent ones pass from tx_
 * to sent_ through pump or takeSent, unless the line is stalled or gone.
 */
#include "pc/benchline.h"

namespace pc {

BenchLine::BenchLine() { addIdleSource(this); }

void BenchLine::push(std::string_view bytes) {
  rx_.insert(rx_.end(), bytes.begin(), bytes.end());
  noteActivity();
}

std::string BenchLine::takeSent() {
  flushTransmit();
  std::string s;
  s.swap(sent_);
  return s;
}

void BenchLine::raiseCarrier() {
  rx_.clear();
  tx_.clear();
  stalled_ = false;
  revive();
}

void BenchLine::setModemControl(bool dtr, bool rts) {
  // Counts only the change from on to off, so repeating a low DTR adds nothing.
  if (dtr_ && !dtr) ++dtrDrops_;
  dtr_ = dtr;
  rts_ = rts;
}

bool BenchLine::pump() {
  if (stalled_ || tx_.empty() || gone()) return false;
  flushTransmit();
  return true;
}

void BenchLine::flushTransmit() {
  if (stalled_ || gone()) return;
  sent_ += tx_;
  tx_.clear();
}

BenchSerial::BenchSerial() : board_(&installSerialBoard()) {
  for (size_t i = 0; i < lines_.size(); ++i) {
    lines_[i] = std::make_unique<BenchLine>();
    board_->uarts[i].attach(lines_[i].get());
  }
  setPortTrace([this](const PortAccess& a) { trace.push_back(a); });
}

BenchSerial::~BenchSerial() {
  // The trace callback holds this object's address, so it goes first.
  setPortTrace(nullptr);
  removeSerialBoard();
}

}  // namespace pc
