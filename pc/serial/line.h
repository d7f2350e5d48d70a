// The far side of a UART: what the caller's modem or connection looks like
// to the chip. The 8250 model speaks only this interface; descriptors,
// telnet and character translation live behind it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/core/fastsend.h"
#include "pc/core/machine.h"

namespace pc {

class Line {
 public:
  virtual ~Line() = default;

  // A received byte waits for the UART's receive buffer.
  virtual bool receiveReady() = 0;
  // Takes the oldest received byte (only when receiveReady()).
  virtual uint8_t takeReceived() = 0;

  // The transmitter can take one more byte (the 8250's THRE).
  virtual bool transmitReady() = 0;
  // Nothing is waiting to go out (the 8250's TEMT).
  virtual bool transmitEmpty() = 0;
  virtual void transmit(uint8_t byte) = 0;

  // Modem control from the UART (MCR DTR and RTS).
  virtual void setModemControl(bool dtr, bool rts) = 0;
  // Modem status towards the UART (MSR DCD, CTS, DSR).
  virtual bool carrierDetect() = 0;
  virtual bool clearToSend() = 0;
  virtual bool dataSetReady() { return carrierDetect(); }

  // The caller has gone: carrier low, and the transmitter never ready
  // again. Only sets flags, so it may run from a signal handler.
  virtual void dropCarrier() = 0;

  // For the machine's fast path of a polled transmitter, sets in t: the
  // stage the door's bytes go into as they are (the line takes them into
  // its queue), how many more it takes, the flag that says the line has
  // gone, and the refill. False when there is no room (a full queue) or no
  // stage.
  virtual bool transmitWindow(FastTransmitter& t) {
    (void)t;
    return false;
  }
};

// A line with a bounded receive queue and transmit queue; the subclass moves
// bytes between the queues and the outside world.
class QueuedLine : public Line, public IdleSource {
 public:
  static constexpr size_t DefaultTransmitCapacity = 4096;
  static constexpr size_t ReceiveCapacity = 4096;

  QueuedLine();
  ~QueuedLine() override;

  bool receiveReady() override;
  uint8_t takeReceived() override;
  bool transmitReady() override;
  bool transmitEmpty() override;
  void transmit(uint8_t byte) override;
  bool carrierDetect() override;
  bool clearToSend() override;
  void dropCarrier() override { gone_.store(true); }
  bool carriesCaller() const override { return true; }
  // The door's bytes through the fast window go into a stage as they are,
  // and into the transmit queue in blocks (encoded, where the line encodes).
  bool transmitWindow(FastTransmitter& t) override;

  bool gone() const { return gone_.load(); }
  size_t transmitQueued() const { return tx_.size(); }
  void setTransmitCapacity(size_t bytes) { txCapacity_ = bytes; }

 protected:
  // Writes queued output without blocking, erasing what was taken.
  virtual void flushTransmit() = 0;
  // Carrier and CTS of the connection itself, while the line is not gone.
  virtual bool connectionCarrier() = 0;
  virtual bool connectionClearToSend() { return true; }
  // Makes sure the connection exists (lines open on first use).
  virtual void ensureOpen() {}
  // ensureOpen once: the UART asks on every register access.
  void openOnFirstUse() {
    if (openTried_) return;
    openTried_ = true;
    ensureOpen();
  }
  // Puts one byte from the door into the transmit queue (encoding may make
  // several bytes of it).
  virtual void encode(uint8_t byte) { tx_.push_back(static_cast<char>(byte)); }
  // Puts a block of the door's bytes into the transmit queue, as encode
  // does each; and how many bytes one may become at most.
  virtual void encodeBlock(const char* bytes, size_t n) { tx_.append(bytes, n); }
  virtual size_t encodedGrowth() const { return 1; }
  // Takes the door's bytes waiting in the stage into the transmit queue:
  // first of all whenever the line acts.
  void takeStage() {
    if (!stage_ || stage_->size == 0) return;
    size_t n = stage_->size;
    stage_->size = 0;
    encodeBlock(stage_->bytes, n);
  }
  bool staged() const { return stage_ && stage_->size > 0; }
  // Takes the stage and returns the room it has then: what the queue takes
  // of the door's bytes however much they grow when encoded.
  size_t stageRoom();

  void markGone() { gone_.store(true); }
  void revive() { gone_.store(false); }
  size_t receiveRoom() const {
    size_t held = rx_.size() - rxHead_;
    return held >= ReceiveCapacity ? 0 : ReceiveCapacity - held;
  }
  void received(const uint8_t* data, size_t n) {
    rx_.erase(0, rxHead_);
    rxHead_ = 0;
    rx_.append(reinterpret_cast<const char*>(data), n);
  }
  void dropReceived() {
    rx_.clear();
    rxHead_ = 0;
  }

  std::string tx_;  // bytes for the wire, oldest first
  std::string rx_;  // bytes from the caller; those before rxHead_ are taken
  size_t rxHead_ = 0;
  size_t txCapacity_ = DefaultTransmitCapacity;
  bool openTried_ = false;
  // Door bytes from the fast window, before the queue; made when the door
  // first sends, so a line that never sends holds no page for it.
  std::unique_ptr<TransmitStage> stage_;

 private:
  std::atomic<bool> gone_{false};
};

// Sends what every line has queued, as far as its connection takes it
// without waiting (the door is about to use the disk).
void flushLines();

// Drops the carrier of every line (the caller has gone). Signal-safe.
void dropAllCarriers();

// One bit for each existing line whose carrier has gone; a line keeps its
// bit while it exists.
uint32_t goneLines();

}  // namespace pc
