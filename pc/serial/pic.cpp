/*
 * Models the two interrupt controllers as the door programs them through their ports. Requests are
 * not stored: they are read afresh from lines() or passed in, while each Pic8259 keeps its mask,
 * its in-service bits and its place in the initialisation sequence. acknowledge() sets in-service
 * bits, and an end of interrupt written to the command port clears them, which lets equal and
 * lower lines through again.
 */
#include "pc/serial/pic.h"

#include "pc/serial/uart.h"

namespace pc {
namespace {

// As the BIOS leaves them: the master passes the timer, keyboard, cascade
// and floppy lines and masks the rest; the slave masks everything.
constexpr uint8_t MasterMaskAtBoot = 0xB8;
constexpr uint8_t SlaveMaskAtBoot = 0xFF;

int highestPriority(uint8_t bits) {
  for (int i = 0; i < 8; ++i) {
    if (bits & (1u << i)) return i;
  }
  return -1;
}

}  // namespace

uint8_t Pic8259::read(bool dataPort, uint8_t requests) const {
  if (dataPort) return imr_;
  return readIsr_ ? isr_ : requests;
}

void Pic8259::write(bool dataPort, uint8_t value) {
  if (!dataPort) {
    // Tested first, because a byte with this bit set starts initialisation whatever its other bits
    // say. The mask is cleared, and the next data-port write is taken as the vector base instead
    // of a mask.
    if (value & PIC_ICW1) {
      imr_ = 0;
      isr_ = 0;
      readIsr_ = false;
      needIcw3_ = !(value & PIC_ICW1_SNGL);
      needIcw4_ = (value & PIC_ICW1_IC4) != 0;
      icwStep_ = 2;
    } else if (value & PIC_OCW3) {
      // Without the RR bit the register chosen earlier stays selected.
      if (value & PIC_OCW3_RR) readIsr_ = (value & PIC_OCW3_RIS) != 0;
    } else if (value & PIC_EOI) {
      if (value & PIC_SPECIFIC) {
        isr_ = static_cast<uint8_t>(isr_ & ~(1u << (value & 7)));
      } else {
        // The plain form ends the highest line in service: 0x18 becomes 0x10. With none in service
        // nothing changes.
        int top = highestPriority(isr_);
        if (top >= 0) isr_ = static_cast<uint8_t>(isr_ & ~(1u << top));
      }
    }
    return;
  }
  switch (icwStep_) {
    case 2:
      // The low three bits are dropped because the line number is added there.
      vectorBase_ = value & 0xF8;
      icwStep_ = needIcw3_ ? 3 : (needIcw4_ ? 4 : 0);
      return;
    // The values of this word and the next are ignored, but they must be counted so that they do
    // not land in the mask.
    case 3: icwStep_ = needIcw4_ ? 4 : 0; return;
    case 4: icwStep_ = 0; return;
    default: imr_ = value;
  }
}

int Pic8259::deliverable(uint8_t requests) const {
  int best = highestPriority(static_cast<uint8_t>(requests & ~imr_));
  if (best < 0) return -1;
  int busy = highestPriority(isr_);
  if (busy >= 0 && busy <= best) return -1;
  return best;
}

PicPair::PicPair() : master_(0x08, MasterMaskAtBoot), slave_(0x70, SlaveMaskAtBoot) {}

uint8_t PicPair::readPort(uint16_t port) {
  uint16_t l = lines();
  uint8_t v = 0xFF;
  if (port == PIC1_COMMAND || port == PIC1_DATA) {
    uint8_t req = static_cast<uint8_t>(l & 0xFF);
    if (slave_.deliverable(static_cast<uint8_t>(l >> 8)) >= 0) req |= 1u << PIC_CASCADE_IRQ;
    v = master_.read(port == PIC1_DATA, req);
  } else if (port == PIC2_COMMAND || port == PIC2_DATA) {
    v = slave_.read(port == PIC2_DATA, static_cast<uint8_t>(l >> 8));
  }
  tracePort(false, port, v);
  return v;
}

void PicPair::writePort(uint16_t port, uint8_t value) {
  tracePort(true, port, value);
  if (port == PIC1_COMMAND || port == PIC1_DATA) master_.write(port == PIC1_DATA, value);
  if (port == PIC2_COMMAND || port == PIC2_DATA) slave_.write(port == PIC2_DATA, value);
  markInterruptsChanged();  // a mask or an end of interrupt changes what may be delivered
}

int PicPair::acknowledge(uint16_t l) {
  int fromSlave = slave_.deliverable(static_cast<uint8_t>(l >> 8));
  // Bit 2 of the incoming lines is discarded, since that input belongs to the slave.
  uint8_t req = static_cast<uint8_t>(l & 0xFF & ~(1u << PIC_CASCADE_IRQ));
  if (fromSlave >= 0) req |= 1u << PIC_CASCADE_IRQ;
  int line = master_.deliverable(req);
  if (line < 0) return -1;
  master_.setInService(line);
  // Line 2 is requested only while the slave has a line to deliver.
  if (line != PIC_CASCADE_IRQ || fromSlave < 0) return master_.vectorBase() + line;
  slave_.setInService(fromSlave);
  return slave_.vectorBase() + fromSlave;
}

}  // namespace pc
