// The AT's pair of 8259 interrupt controllers: the master at 0x20/0x21
// (IRQ 0..7, vectors 0x08..0x0F) and the slave at 0xA0/0xA1 (IRQ 8..15,
// vectors 0x70..0x77) cascaded on the master's line 2. Fully nested mode:
// a request is delivered when its line is unmasked and no request of the
// same or higher priority is in service; it stays in service until an
// end of interrupt.
#pragma once

#include <cstdint>

#include "pc/core/machine.h"

namespace pc {

constexpr uint16_t PIC1_COMMAND = 0x20;
constexpr uint16_t PIC1_DATA = 0x21;
constexpr uint16_t PIC2_COMMAND = 0xA0;
constexpr uint16_t PIC2_DATA = 0xA1;
constexpr uint8_t PIC_CASCADE_IRQ = 2;

constexpr uint8_t PIC_ICW1 = 0x10;       // command-port bit 4: start initialisation
constexpr uint8_t PIC_ICW1_IC4 = 0x01;   // an ICW4 follows
constexpr uint8_t PIC_ICW1_SNGL = 0x02;  // single controller: no ICW3
constexpr uint8_t PIC_OCW3 = 0x08;       // command-port bit 3 (bit 4 clear): OCW3
constexpr uint8_t PIC_OCW3_RR = 0x02;    // read register command
constexpr uint8_t PIC_OCW3_RIS = 0x01;   // ... the in-service register
constexpr uint8_t PIC_EOI = 0x20;        // OCW2 non-specific end of interrupt
constexpr uint8_t PIC_SPECIFIC = 0x40;   // OCW2 specific level

class Pic8259 {
 public:
  Pic8259(uint8_t vectorBase, uint8_t mask) : vectorBase_(vectorBase), imr_(mask) {}

  uint8_t read(bool dataPort, uint8_t requests) const;
  void write(bool dataPort, uint8_t value);

  // The highest-priority line of requests that may be delivered now, or -1.
  int deliverable(uint8_t requests) const;
  void setInService(int line) { isr_ = static_cast<uint8_t>(isr_ | (1u << line)); }

  uint8_t mask() const { return imr_; }
  uint8_t inService() const { return isr_; }
  uint8_t vectorBase() const { return vectorBase_; }

 private:
  uint8_t vectorBase_;
  uint8_t imr_;
  uint8_t isr_ = 0;
  bool readIsr_ = false;
  int icwStep_ = 0;  // next initialisation word expected on the data port (2..4), 0 = none
  bool needIcw3_ = true;
  bool needIcw4_ = false;
};

class PicPair : public PortDevice {
 public:
  PicPair();

  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t port, uint8_t value) override;

  // Delivers the best request of lines (bit n = IRQ n is high): marks it in
  // service and returns its vector, or -1 when none may be delivered.
  int acknowledge(uint16_t lines);

  // Where the request lines come from (the UARTs).
  void setRequestLines(std::function<uint16_t()> lines) { lines_ = std::move(lines); }

  Pic8259& master() { return master_; }
  Pic8259& slave() { return slave_; }

 private:
  uint16_t lines() const { return lines_ ? lines_() : 0; }

  Pic8259 master_;
  Pic8259 slave_;
  std::function<uint16_t()> lines_;
};

}  // namespace pc
