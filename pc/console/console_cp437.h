// Code page 437, the character set of the PC's text screen, and its
// Unicode equivalents for terminals that speak UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

// The glyph the PC shows for each byte; the low control codes have glyphs
// of their own (a smiling face for 1, a heart for 3, ...), 0 shows blank.
uint16_t cp437ToUnicode(uint8_t byte);

// The byte whose glyph is the code point, or -1 when code page 437 has none.
// The low glyphs map back to their control codes; U+0000 reads as a blank.
int unicodeToCp437(uint32_t codePoint);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, uint32_t codePoint);

// The UTF-8 form of each byte's glyph, for the per-byte paths.
struct Utf8Glyph {
  uint8_t size;  // 1 to 3
  char bytes[3];
};
extern const std::array<Utf8Glyph, 256> Cp437Utf8;

}  // namespace pc
