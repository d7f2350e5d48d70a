// The key-to-scan-code map of a US PC keyboard: the BIOS key (character and
// scan code) that an ordinary character, or a key libtermkey decoded, gives.
#pragma once

#include <termkey.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace pc {

// PC scan codes of the keys the door knows by code.
namespace scan {
constexpr uint8_t F1 = 0x3B, F9 = 0x43, F10 = 0x44, F11 = 0x85, F12 = 0x86;
constexpr uint8_t Home = 0x47, Up = 0x48, PageUp = 0x49, Left = 0x4B, Center = 0x4C, Right = 0x4D,
                  End = 0x4F, Down = 0x50, PageDown = 0x51, Insert = 0x52, Delete = 0x53;
constexpr uint8_t Escape = 0x01, Backspace = 0x0E, Tab = 0x0F, Enter = 0x1C, Space = 0x39;
}  // namespace scan

// The key a US keyboard gives for an ordinary character: the character
// with the scan code of its key (0 for characters typed as Alt+keypad codes).
BiosKey characterKey(uint8_t character);

// Appends the BIOS keys for a key libtermkey decoded (any type but an unknown
// CSI): ordinary characters as themselves, function, cursor and editing
// keys, Alt combinations and Shift-Tab as character 0 with the PC scan code.
// utf8: characters are Unicode, mapped to code page 437; otherwise they are
// code page 437 bytes. linuxFunctionKey: "ESC [ [" came just before, so a
// letter A..E is the Linux console's F1..F5. Keys the PC has not give nothing.
void appendBiosKeys(const TermKeyKey& key, bool utf8, bool linuxFunctionKey,
                    std::vector<BiosKey>& out);

}  // namespace pc
