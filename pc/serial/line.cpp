#include "pc/serial/line.h"

#include <algorithm>
#include <array>

#include "pc/core/fastsend.h"

namespace pc {
namespace {

// Lines that exist, for dropAllCarriers. A fixed table so the signal path
// never allocates or walks a container that the main line may be changing.
constexpr size_t MaxLines = 16;
std::array<std::atomic<QueuedLine*>, MaxLines> lines{};

void registerLine(QueuedLine* line) {
  for (auto& slot : lines) {
    QueuedLine* expected = nullptr;
    if (slot.compare_exchange_strong(expected, line)) return;
  }
}

void unregisterLine(QueuedLine* line) {
  for (auto& slot : lines) {
    QueuedLine* expected = line;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

}  // namespace

QueuedLine::QueuedLine() { registerLine(this); }

QueuedLine::~QueuedLine() {
  unregisterLine(this);
  removeIdleSource(this);
}

bool QueuedLine::receiveReady() {
  openOnFirstUse();
  return rxHead_ < rx_.size();
}

uint8_t QueuedLine::takeReceived() {
  if (rxHead_ >= rx_.size()) return 0;
  auto b = static_cast<uint8_t>(rx_[rxHead_++]);
  if (rxHead_ == rx_.size()) dropReceived();  // keeps the capacity: no allocation per key
  return b;
}

bool QueuedLine::transmitReady() {
  openOnFirstUse();
  if (gone()) return false;
  if (tx_.size() < txCapacity_) return true;
  takeStage();
  flushTransmit();
  return !gone() && tx_.size() < txCapacity_;
}

// The last byte before a full queue goes the usual way, which writes it.
size_t QueuedLine::stageRoom() {
  takeStage();
  size_t grows = encodedGrowth();
  if (tx_.size() + grows >= txCapacity_) return 0;
  return std::min(TransmitStage::Bytes, (txCapacity_ - 1 - tx_.size()) / grows);
}

bool QueuedLine::transmitWindow(FastTransmitter& t) {
  if (!openTried_ || gone_.load()) return false;
  if (!stage_) stage_.reset(new TransmitStage);  // its bytes are written before they are read
  t.stage = stage_.get();
  t.room = stageRoom();
  t.gone = &gone_;
  t.refill = [](void* self) { return static_cast<QueuedLine*>(self)->stageRoom(); };
  t.owner = this;
  return t.room > 0;
}

bool QueuedLine::transmitEmpty() {
  openOnFirstUse();
  return tx_.empty() && !staged();
}

void QueuedLine::transmit(uint8_t byte) {
  openOnFirstUse();
  if (gone()) return;  // nobody hears it
  takeStage();
  encode(byte);
  noteActivity();
  if (tx_.size() >= txCapacity_) flushTransmit();
}

bool QueuedLine::carrierDetect() {
  openOnFirstUse();
  return !gone() && connectionCarrier();
}

bool QueuedLine::clearToSend() {
  openOnFirstUse();
  return !gone() && connectionClearToSend();
}

uint32_t goneLines() {
  uint32_t bits = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    QueuedLine* l = lines[i].load();
    if (l && l->gone()) bits |= 1u << i;
  }
  return bits;
}

void flushLines() {
  for (auto& slot : lines) {
    if (QueuedLine* l = slot.load()) static_cast<IdleSource*>(l)->beforeWait();
  }
}

void dropAllCarriers() {
  for (auto& slot : lines) {
    if (QueuedLine* l = slot.load()) l->dropCarrier();
  }
}

}  // namespace pc
