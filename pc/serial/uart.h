// An 8250 UART as the PC's serial ports have it: eight registers at a base
// port, an interrupt output gated by OUT2, and a line behind it.
#pragma once

#include <cstdint>
#include <functional>

#include <array>
#include <memory>

#include "pc/core/machine.h"
#include "pc/serial/pic.h"

namespace pc {

class Line;

// Register offsets from the base port.
constexpr uint16_t UART_RBR = 0;  // receive buffer (read, DLAB 0)
constexpr uint16_t UART_THR = 0;  // transmit holding (write, DLAB 0)
constexpr uint16_t UART_DLL = 0;  // divisor latch low (DLAB 1)
constexpr uint16_t UART_IER = 1;  // interrupt enable (DLAB 0)
constexpr uint16_t UART_DLM = 1;  // divisor latch high (DLAB 1)
constexpr uint16_t UART_IIR = 2;  // interrupt identification (read)
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;
constexpr uint16_t UART_LSR = 5;
constexpr uint16_t UART_MSR = 6;
constexpr uint16_t UART_SCR = 7;
constexpr uint16_t UART_PORTS = 8;

constexpr uint8_t IER_RDI = 0x01;   // received data available
constexpr uint8_t IER_THRI = 0x02;  // transmit holding register empty
constexpr uint8_t IER_RLSI = 0x04;  // receiver line status
constexpr uint8_t IER_MSI = 0x08;   // modem status

constexpr uint8_t IIR_NO_INT = 0x01;
constexpr uint8_t IIR_MSI = 0x00;
constexpr uint8_t IIR_THRI = 0x02;
constexpr uint8_t IIR_RDI = 0x04;
constexpr uint8_t IIR_RLSI = 0x06;

constexpr uint8_t LCR_DLAB = 0x80;

constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08;
constexpr uint8_t MCR_LOOP = 0x10;

constexpr uint8_t LSR_DR = 0x01;
constexpr uint8_t LSR_OE = 0x02;
constexpr uint8_t LSR_THRE = 0x20;
constexpr uint8_t LSR_TEMT = 0x40;

constexpr uint8_t MSR_DCTS = 0x01;
constexpr uint8_t MSR_DDSR = 0x02;
constexpr uint8_t MSR_TERI = 0x04;
constexpr uint8_t MSR_DDCD = 0x08;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;

class Uart8250 : public PortDevice {
 public:
  Uart8250(uint16_t base, int irq);

  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t port, uint8_t value) override;

  // The line behind the chip; nullptr is a port with nothing plugged in.
  void attach(Line* line) { line_ = line; }
  Line* line() const { return line_; }

  uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  void setIrq(int irq) { irq_ = irq; }

  // The chip's interrupt output as the controller sees it: an enabled
  // condition is pending and OUT2 connects the output to the bus.
  bool interruptRequest();

  uint8_t mcr() const { return mcr_; }
  uint8_t ier() const { return ier_; }

 private:
  uint8_t identify();  // the IIR value, highest-priority condition first
  bool dataReady();    // loads the receive buffer from the line when empty
  uint8_t modemStatusLines();
  void offerFastTransmitter(uint8_t lsr);
  // The interrupt output after an access: a change tells the machine to ask
  // the controller again, as the chip's request line would.
  void driveRequest();

  uint16_t base_;
  int irq_;
  Line* line_ = nullptr;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0x03;  // 8 data bits, no parity, 1 stop bit
  // As the board left the port: DTR and RTS up, the chip's interrupt off.
  uint8_t mcr_ = MCR_DTR | MCR_RTS;
  uint8_t scr_ = 0;
  uint16_t divisor_ = 12;  // 9600 bit/s
  bool rbrFull_ = false;
  uint8_t rbr_ = 0;
  bool thriPending_ = false;
  bool thriArmed_ = false;  // raise THRI when the transmitter is next ready
  uint8_t msrSeen_ = 0;     // modem lines at the last MSR read, for the deltas
  uint8_t msrDelta_ = 0;
  bool requesting_ = false;  // the interrupt output at the last access
};

// Every access to a serial device (UART or interrupt controller), for
// register-level tests.
struct PortAccess {
  bool write;
  uint16_t port;
  uint8_t value;
  bool operator==(const PortAccess&) const = default;
};
// Receives each access while set; nullptr stops tracing.
void setPortTrace(std::function<void(const PortAccess&)> trace);
void tracePort(bool write, uint16_t port, uint8_t value);

// The machine's serial hardware: COM1..COM4 at 0x3F8, 0x2F8, 0x3E8, 0x2E8 on
// IRQ 4, 3, 4, 3, and the interrupt controller pair.
struct SerialBoard {
  SerialBoard();
  PicPair pics;
  std::array<Uart8250, 4> uarts;
  // The request lines of the controllers: bit n is IRQ n.
  uint16_t requestLines();
};

// Puts fresh serial hardware into the machine (ports mapped, interrupt
// source set), with no lines attached. Call after resetMachine.
SerialBoard& installSerialBoard();
// Takes the hardware out of the machine again.
void removeSerialBoard();

}  // namespace pc
