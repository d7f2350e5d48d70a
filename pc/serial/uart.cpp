#include "pc/serial/uart.h"

#include "pc/core/fastsend.h"
#include "pc/serial/line.h"

namespace pc {
namespace {
std::function<void(const PortAccess&)> portTrace;
}

void setPortTrace(std::function<void(const PortAccess&)> trace) { portTrace = std::move(trace); }

void tracePort(bool write, uint16_t port, uint8_t value) {
  if (portTrace) portTrace(PortAccess{write, port, value});
}

Uart8250::Uart8250(uint16_t base, int irq) : base_(base), irq_(irq) {}

bool Uart8250::dataReady() {
  if (!rbrFull_ && line_ && line_->receiveReady()) {
    rbr_ = line_->takeReceived();
    rbrFull_ = true;
  }
  return rbrFull_;
}

uint8_t Uart8250::modemStatusLines() {
  if (!line_) return 0;
  uint8_t s = 0;
  if (line_->clearToSend()) s |= MSR_CTS;
  if (line_->dataSetReady()) s |= MSR_DSR;
  if (line_->carrierDetect()) s |= MSR_DCD;
  return s;
}

uint8_t Uart8250::identify() {
  // Line status errors never occur: the line holds bytes until the chip
  // takes them, so there is no overrun.
  if ((ier_ & IER_RDI) && dataReady()) return IIR_RDI;
  if (ier_ & IER_THRI) {
    if (thriArmed_ && (!line_ || line_->transmitReady())) {
      thriArmed_ = false;
      thriPending_ = true;
    }
    if (thriPending_) return IIR_THRI;
  }
  if (ier_ & IER_MSI) {
    uint8_t now = modemStatusLines();
    msrDelta_ |= static_cast<uint8_t>(((now ^ msrSeen_) & (MSR_CTS | MSR_DSR | MSR_DCD)) >> 4);
    msrSeen_ = now;
    if (msrDelta_) return IIR_MSI;
  }
  return IIR_NO_INT;
}

bool Uart8250::interruptRequest() {
  // Checked on every machine service: the cheap gates come first, so a port
  // the door never enabled never touches its line.
  if (!(mcr_ & MCR_OUT2) || (ier_ & 0x0F) == 0) return false;
  return identify() != IIR_NO_INT;
}

uint8_t Uart8250::readPort(uint16_t port) {
  uint16_t offset = static_cast<uint16_t>(port - base_);
  uint8_t v = 0xFF;
  switch (offset) {
    case UART_RBR:
      if (lcr_ & LCR_DLAB) {
        v = static_cast<uint8_t>(divisor_);
      } else {
        dataReady();
        v = rbr_;  // an empty buffer reads its last byte again
        rbrFull_ = false;
      }
      break;
    case UART_IER: v = (lcr_ & LCR_DLAB) ? static_cast<uint8_t>(divisor_ >> 8) : ier_; break;
    case UART_IIR:
      v = identify();
      if (v == IIR_THRI) thriPending_ = false;  // reading the identification clears THRI
      break;
    case UART_LCR: v = lcr_; break;
    case UART_MCR: v = mcr_; break;
    case UART_LSR: {
      v = 0;
      if (dataReady()) v |= LSR_DR;
      bool ready = !line_ || line_->transmitReady();
      if (ready) v |= LSR_THRE;
      else noteTransmitterStalled();
      if (ready && (!line_ || line_->transmitEmpty())) v |= LSR_TEMT;
      if (ready && line_) offerFastTransmitter(v);
      break;
    }
    case UART_MSR: {
      uint8_t now = modemStatusLines();
      msrDelta_ |= static_cast<uint8_t>(((now ^ msrSeen_) & (MSR_CTS | MSR_DSR | MSR_DCD)) >> 4);
      msrSeen_ = now;
      v = static_cast<uint8_t>(now | msrDelta_);
      msrDelta_ = 0;  // the delta bits clear on read
      break;
    }
    case UART_SCR: v = scr_; break;
  }
  tracePort(false, port, v);
  driveRequest();
  return v;
}

// A door polling the transmitter reads LSR and writes THR, byte after byte.
// With the transmitter interrupt off and nothing traced, neither access
// changes anything but the line's queue, so the chip opens a window on the
// queue that the machine answers those two ports from while it has room.
void Uart8250::offerFastTransmitter(uint8_t lsr) {
  if (!fastSendAllowed() || (ier_ & IER_THRI) || thriPending_ || (lcr_ & LCR_DLAB) || portTrace)
    return;
  FastTransmitter t;
  if (!line_->transmitWindow(t)) return;
  t.statusPort = static_cast<uint16_t>(base_ + UART_LSR);
  t.dataPort = static_cast<uint16_t>(base_ + UART_THR);
  t.status = static_cast<uint8_t>(lsr & ~LSR_TEMT);
  // Nothing leaves while the window is open: the empty bit shows only if
  // the line was empty when it opened, and while no byte came since.
  t.emptyBit = static_cast<uint8_t>(lsr & LSR_TEMT);
  // What the skipped THR writes would have left: a transmitter interrupt
  // armed for when it is enabled (enabling it arms it anyway).
  thriArmed_ = true;
  openFastTransmitter(t);
}

void Uart8250::driveRequest() {
  bool now = interruptRequest();
  if (now == requesting_) return;
  requesting_ = now;
  markInterruptsChanged();
}

void Uart8250::writePort(uint16_t port, uint8_t value) {
  tracePort(true, port, value);
  uint16_t offset = static_cast<uint16_t>(port - base_);
  switch (offset) {
    case UART_THR:
      if (lcr_ & LCR_DLAB) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        if (line_) line_->transmit(value);
        thriPending_ = false;
        thriArmed_ = true;
      }
      break;
    case UART_IER:
      if (lcr_ & LCR_DLAB) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        uint8_t was = ier_;
        ier_ = value & 0x0F;
        // Enabling THRI with the holding register empty raises it at once.
        if ((ier_ & IER_THRI) && !(was & IER_THRI)) thriArmed_ = true;
      }
      break;
    case UART_IIR: break;  // the 8250 has no FIFO control register
    case UART_LCR: lcr_ = value; break;
    case UART_MCR:
      mcr_ = value & 0x1F;
      // Loopback (MCR bit 4) is not modelled: nothing here uses it.
      if (line_) line_->setModemControl((mcr_ & MCR_DTR) != 0, (mcr_ & MCR_RTS) != 0);
      break;
    case UART_LSR:
    case UART_MSR: break;  // read-only on the 8250
    case UART_SCR: scr_ = value; break;
  }
  driveRequest();
}

SerialBoard::SerialBoard()
    : uarts{Uart8250(0x3F8, 4), Uart8250(0x2F8, 3), Uart8250(0x3E8, 4), Uart8250(0x2E8, 3)} {
  pics.setRequestLines([this] { return requestLines(); });
}

uint16_t SerialBoard::requestLines() {
  uint16_t lines = 0;
  for (Uart8250& u : uarts) {
    if (u.irq() >= 0 && u.irq() < 16 && u.interruptRequest())
      lines = static_cast<uint16_t>(lines | (1u << u.irq()));
  }
  return lines;
}

namespace {
std::unique_ptr<SerialBoard> board;
}

SerialBoard& installSerialBoard() {
  removeSerialBoard();
  board = std::make_unique<SerialBoard>();
  SerialBoard* b = board.get();
  mapPorts(PIC1_COMMAND, PIC1_DATA, &b->pics);
  mapPorts(PIC2_COMMAND, PIC2_DATA, &b->pics);
  for (Uart8250& u : b->uarts)
    mapPorts(u.base(), static_cast<uint16_t>(u.base() + UART_PORTS - 1), &u);
  setInterruptSource([b] { return b->pics.acknowledge(b->requestLines()); });
  return *b;
}

void removeSerialBoard() {
  if (!board) return;
  mapPorts(PIC1_COMMAND, PIC1_DATA, nullptr);
  mapPorts(PIC2_COMMAND, PIC2_DATA, nullptr);
  for (Uart8250& u : board->uarts)
    mapPorts(u.base(), static_cast<uint16_t>(u.base() + UART_PORTS - 1), nullptr);
  setInterruptSource(nullptr);
  board.reset();
}

}  // namespace pc
