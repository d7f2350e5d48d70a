#include "serial/uart.h"

#include "platform/platform.h"
#include "runtime/halt.h"
#include "runtime/ticks.h"
#include "serial/linestate.h"
#include "serial/ring.h"

uint8_t rxBuffer[RxBufferSize];
int16_t rxSize = RxBufferSize;
std::atomic<int16_t> rxCount{0};
uint16_t rxHead = 1;
uint16_t rxTail = 1;
InterruptHandler savedVector = nullptr;

namespace {

// 8250 registers, by offset from the port base.
constexpr uint16_t UART_RBR = 0;  // receive buffer (read)
constexpr uint16_t UART_THR = 0;  // transmit holding (write)
constexpr uint16_t UART_IER = 1;
constexpr uint16_t UART_IIR = 2;
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;
constexpr uint16_t UART_LSR = 5;
constexpr uint16_t UART_MSR = 6;

constexpr uint8_t IER_RECEIVED_DATA = 0x01;
constexpr uint8_t IIR_ID_MASK = 0x06;
constexpr uint8_t IIR_RECEIVED_DATA = 0x04;
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08;  // gates the UART's interrupt onto the bus
constexpr uint8_t LSR_THRE = 0x20;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DCD = 0x80;

// 8259 interrupt controllers: the master, and the slave that carries
// IRQ 8..15 on the master's line 2.
constexpr uint16_t PIC1_COMMAND = 0x20;
constexpr uint16_t PIC1_MASK = 0x21;
constexpr uint16_t PIC2_COMMAND = 0xA0;
constexpr uint16_t PIC2_MASK = 0xA1;
constexpr uint8_t PIC_EOI = 0x20;  // non-specific end of interrupt
constexpr uint8_t FirstSlaveIrq = 8;

constexpr uint16_t TransmitStallSeconds = 60;
constexpr uint16_t PollsPerStallTest = 1000;
// secondsElapsed holds out for more than this many whole seconds, so the
// modem lines stay low for 3 seconds (55 ticks).
constexpr uint16_t HangUpSeconds = 2;

ExitProc lineLostExit = nullptr;

// The transmitter gave up on the caller: the exit the upper layer installed,
// or, without one, the port handed back and the program ended with code 0.
[[noreturn]] void transmitFailed() {
  if (lineLostExit) lineLostExit();
  serialClose();
  haltProgram(0);
}

uint16_t reg(uint16_t offset) { return static_cast<uint16_t>(lineState.portBase + offset); }

bool onSlaveController() { return lineState.irqNumber >= FirstSlaveIrq; }

// The slave is acknowledged first, then the master, which saw the request
// on its cascade line.
void endOfInterrupt() {
  if (onSlaveController()) portOut(PIC2_COMMAND, PIC_EOI);
  portOut(PIC1_COMMAND, PIC_EOI);
}

[[gnu::always_inline]] inline bool transmitterBusy() {
  if ((portIn(reg(UART_LSR)) & LSR_THRE) == 0) return true;
  return lineState.ctsHandshake && (portIn(reg(UART_MSR)) & MSR_CTS) == 0;
}

// The transmitter was busy at the first look: polls it until it is ready,
// the stall timed from then. Out of line, so that a byte sent at once costs
// one look at the status and no look at the clock.
[[gnu::noinline]] void waitForTransmitter() {
  uint32_t start = readTicks();
  uint16_t polls = 0;
  do {
    ++polls;
    // No carrier, or the transmitter stuck for too long: the call is over.
    if (!carrierPresent() ||
        (polls % PollsPerStallTest == 0 && secondsElapsed(start, TransmitStallSeconds)))
      transmitFailed();
  } while (transmitterBusy());
}

}  // namespace

void setLineLostExitProc(ExitProc proc) { lineLostExit = proc; }

void serialOpen() {
  if (lineState.localMode) return;
  // The ring is ready before the handler can run.
  rxHead = 1;
  rxTail = 1;
  rxCount = 0;
  rxSize = RxBufferSize;

  uint8_t vector = static_cast<uint8_t>(lineState.irqVector);
  savedVector = dosGetVector(vector);
  dosSetVector(vector, receiveInterrupt);
  // A runtime error (a failed read of a text file) hands the vector back too.
  setRuntimeErrorExitProc(serialClose);

  portOut(PIC1_MASK, portIn(PIC1_MASK) & lineState.picMask);
  if (onSlaveController()) {
    uint8_t bit = static_cast<uint8_t>(1u << (lineState.irqNumber - FirstSlaveIrq));
    portOut(PIC2_MASK, portIn(PIC2_MASK) & static_cast<uint8_t>(~bit));
  }
  portOut(reg(UART_LCR), portIn(reg(UART_LCR)) & static_cast<uint8_t>(~LCR_DLAB));
  portOut(reg(UART_IER), IER_RECEIVED_DATA);
  portOut(reg(UART_MCR), MCR_DTR | MCR_RTS | MCR_OUT2);
  (void)portIn(reg(UART_LSR));
  endOfInterrupt();
}

void serialClose() {
  if (lineState.localMode) return;
  setRuntimeErrorExitProc(nullptr);
  dosSetVector(static_cast<uint8_t>(lineState.irqVector), savedVector);
  endOfInterrupt();
}

bool carrierPresent() {
  if (lineState.localMode) return true;
  if (!lineState.carrierCheck) return true;
  return (portIn(reg(UART_MSR)) & MSR_DCD) != 0;
}

void serialSend(uint8_t byte) {
  if (transmitterBusy()) waitForTransmitter();
  portOut(reg(UART_THR), byte);
}

void serialSend(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (transmitterBusy()) waitForTransmitter();
    portOut(reg(UART_THR), static_cast<uint8_t>(bytes[i]));
  }
}

bool serialByteWaiting() { return rxCount > 0; }

uint8_t serialReadByte() {
  if (rxCount <= 0) return 0;
  uint8_t byte = rxBuffer[rxTail - 1];
  rxTail = rxTail == rxSize ? 1 : rxTail + 1;
  --rxCount;
  return byte;
}

void serialFlush() {
  disableInterrupts();
  rxHead = rxTail;
  rxCount = 0;
  enableInterrupts();
}

void hangUp() {
  uint32_t start = readTicks();
  for (;;) {
    portOut(reg(UART_MCR), 0);
    if (secondsElapsed(start, HangUpSeconds)) break;
  }
}

// One byte per interrupt. Interrupts are on again at once so the timer is
// served meanwhile; the controller holds this line in service until the
// end of interrupt, so the handler never runs inside itself.
void receiveInterrupt() {
  enableInterrupts();
  uint8_t id = portIn(reg(UART_IIR));
  if ((id & IIR_ID_MASK) == IIR_RECEIVED_DATA) {
    if (rxCount < rxSize) {
      rxBuffer[rxHead - 1] = portIn(reg(UART_RBR));
      rxHead = rxHead == rxSize ? 1 : rxHead + 1;
      ++rxCount;
    } else {
      (void)portIn(reg(UART_RBR));  // ring full: the byte is dropped
    }
  }
  disableInterrupts();
  endOfInterrupt();
}
