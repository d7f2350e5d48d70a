// The BIOS type-ahead buffer: sixteen words at 0040:001E..003D with head and
// tail offsets. It holds 15 keys, and a key that arrives when it is full is
// dropped. The BIOS keyboard services of platform/platform.h read it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pc {

constexpr uint16_t KeyBufferStart = 0x1E;
constexpr uint16_t KeyBufferEnd = 0x3E;
constexpr int KeyBufferKeys = 15;

// False when the buffer is full and the key was dropped.
bool keyboardPush(BiosKey key);
int keyboardCount();
void keyboardClear();

}  // namespace pc
