/*
 * Keeps the type-ahead ring: keyboardPush writes at tail, popKey reads at head, and equal offsets
 * mean empty. The BIOS calls run pollPoint to let new keys in; biosReadKey does so only while the
 * ring is empty, and waits there until a key comes.
 */
#include "pc/keyboard/keybuffer.h"

#include "pc/core/machine.h"

namespace pc {
namespace {

struct KeyBuffer {
  uint16_t words[(KeyBufferEnd - KeyBufferStart) / 2] = {};
  uint16_t head = KeyBufferStart;
  uint16_t tail = KeyBufferStart;
};

KeyBuffer buffer;

uint16_t nextSlot(uint16_t offset) {
  offset = static_cast<uint16_t>(offset + 2);
  return offset == KeyBufferEnd ? KeyBufferStart : offset;
}

BiosKey popKey() {
  uint16_t w = buffer.words[(buffer.head - KeyBufferStart) / 2];
  buffer.head = nextSlot(buffer.head);
  return BiosKey{static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
}

}  // namespace

bool keyboardPush(BiosKey key) {
  uint16_t next = nextSlot(buffer.tail);
  // One word stays unused, because a ring filled completely would have head equal to tail and look
  // empty.
  if (next == buffer.head) return false;
  buffer.words[(buffer.tail - KeyBufferStart) / 2] =
      static_cast<uint16_t>(key.scanCode << 8 | key.character);
  buffer.tail = next;
  noteActivity();
  return true;
}

int keyboardCount() {
  // After a wrap the difference is negative: head 0x3C and tail 0x20 give -14, and adding 16 gives
  // 2 keys.
  int n = (buffer.tail - buffer.head) / 2;
  return n < 0 ? n + KeyBufferKeys + 1 : n;
}

void keyboardClear() { buffer = KeyBuffer{}; }

}  // namespace pc

// ---- Platform services: the BIOS keyboard ---------------------------------------------

bool biosKeyAvailable() {
  pc::pollPoint();
  return pc::buffer.head != pc::buffer.tail;
}

BiosKey biosReadKey() {
  while (pc::buffer.head == pc::buffer.tail) pc::pollPoint();
  return pc::popKey();
}

uint16_t biosKeyboardHead() {
  pc::pollPoint();
  return pc::buffer.head;
}

uint16_t biosKeyboardTail() {
  pc::pollPoint();
  return pc::buffer.tail;
}
