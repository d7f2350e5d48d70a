#include "pc/core/machine.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pc/core/fastsend.h"

namespace pc {
namespace {

struct Core {
  bool testMode = false;
  bool interruptFlag = true;
  std::array<InterruptHandler, 256> vectors{};
  std::function<int()> interruptSource;
  // Device of each port, in blocks of 256 ports made when a port of the block
  // is first mapped: a PC's devices sit in three blocks, a few kilobytes.
  std::array<std::unique_ptr<std::array<PortDevice*, 256>>, 256> ports{};
  std::vector<std::function<void()>> exitHandlers;
  int deliverDepth = 0;

  PortDevice* device(uint16_t port) const {
    const auto& block = ports[port >> 8];
    return block ? (*block)[port & 0xFF] : nullptr;
  }
};

// Asked for on every machine service, so kept to a pointer test. The core
// lives for the whole run, also during exit; the machine has one thread.
Core* coreInstance = nullptr;

[[gnu::noinline]] Core& makeCore() {
  coreInstance = new Core();
  return *coreInstance;
}

inline Core& core() {
  if (__builtin_expect(coreInstance == nullptr, 0)) return makeCore();
  return *coreInstance;
}

}  // namespace

InterruptRequests interruptRequests;

// ---- Exit ------------------------------------------------------------------

void addExitHandler(std::function<void()> handler) {
  core().exitHandlers.push_back(std::move(handler));
}

void runExitHandlers() {
  auto& hs = core().exitHandlers;
  while (!hs.empty()) {
    auto h = std::move(hs.back());
    hs.pop_back();
    if (h) h();
  }
}

bool testMode() { return core().testMode; }
void setTestMode(bool on) { core().testMode = on; }

// ---- Interrupts --------------------------------------------------------------

bool interruptsEnabled() { return core().interruptFlag; }

void setInterruptSource(std::function<int()> source) {
  core().interruptSource = std::move(source);
  interruptRequests.changed = true;
}

void deliverInterrupts() {
  Core& c = core();
  if (!c.interruptSource || c.deliverDepth > 8) return;
  while (c.interruptFlag) {
    if (!interruptRequests.changed && !interruptRequests.askEveryCall) return;
    interruptRequests.changed = false;
    int v = c.interruptSource();
    if (v < 0) return;
    InterruptHandler h = c.vectors[static_cast<uint8_t>(v)];
    // The CPU clears IF on entry and IRET restores the flags it pushed.
    bool saved = c.interruptFlag;
    c.interruptFlag = false;
    ++c.deliverDepth;
    if (h) h();
    --c.deliverDepth;
    c.interruptFlag = saved;
    interruptRequests.changed = true;
    noteInterruptHandled();
  }
}

// ---- Ports -------------------------------------------------------------------

void mapPorts(uint16_t first, uint16_t last, PortDevice* device) {
  Core& c = core();
  for (uint32_t i = first; i <= last; ++i) {
    auto& block = c.ports[i >> 8];
    if (!block) block = std::make_unique<std::array<PortDevice*, 256>>();
    (*block)[i & 0xFF] = device;
  }
  interruptRequests.changed = true;
}

void resetMachine() {
  Core& c = core();
  c.interruptFlag = true;
  c.vectors.fill(nullptr);
  c.interruptSource = nullptr;
  for (auto& block : c.ports) block.reset();
  c.exitHandlers.clear();
  fastTransmitter = FastTransmitter{};
  allowFastSendInTests(false);
  interruptRequests.changed = true;
  resetIdle();
  resetTickCache();
}

}  // namespace pc

// ---- Platform services provided by the core ------------------------------------

InterruptHandler dosGetVector(uint8_t vector) { return pc::core().vectors[vector]; }

void dosSetVector(uint8_t vector, InterruptHandler handler) {
  pc::core().vectors[vector] = handler;
  pc::markInterruptsChanged();
}

// The slow ways, kept out of line so that the fast path stays small.
namespace pc {
namespace {

// A device marks the interrupt requests changed itself when its interrupt
// output changes, as a chip drives its request line.
[[gnu::noinline]] uint8_t slowPortIn(uint16_t port) {
  if (port == fastTransmitter.statusPort && refillFastTransmitter()) return portIn(port);
  closeFastTransmitter();
  pollPoint();
  Core& c = core();
  PortDevice* d = c.device(port);
  return d ? d->readPort(port) : 0xFF;
}

[[gnu::noinline]] void slowPortOut(uint16_t port, uint8_t value) {
  closeFastTransmitter();
  Core& c = core();
  deliverInterruptsIfChanged();
  if (PortDevice* d = c.device(port)) d->writePort(port, value);
  deliverInterruptsIfChanged();
}

}  // namespace
}  // namespace pc

uint8_t portIn(uint16_t port) {
  pc::FastTransmitter& f = pc::fastTransmitter;
  if (port == f.statusPort && pc::fastSendUsable() && --f.polls > 0)
    return static_cast<uint8_t>(f.status | (f.stage->size == 0 ? f.emptyBit : 0));
  return pc::slowPortIn(port);
}

void portOut(uint16_t port, uint8_t value) {
  pc::FastTransmitter& f = pc::fastTransmitter;
  if (port == f.dataPort && pc::fastSendUsable()) {
    f.stage->bytes[f.stage->size++] = static_cast<char>(value);
    --f.room;
    return;
  }
  pc::slowPortOut(port, value);
}

void disableInterrupts() { pc::core().interruptFlag = false; }

void enableInterrupts() {
  pc::core().interruptFlag = true;
  pc::deliverInterrupts();
}

void programExit(int code) {
  if (pc::testMode()) throw pc::ProgramExit{code};
  pc::runExitHandlers();
  std::exit(code);
}
