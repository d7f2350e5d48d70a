// Output to the caller and the local screen: text, colour, cursor and
// screen control, and the local status line.
#pragma once

#include <cstdint>
#include <string_view>

// Text (at most 255 bytes are taken) to the caller in remote mode, then to
// the local screen; then CR LF on both if lineEnd.
void doorWrite(std::string_view text, bool lineEnd);

// The attribute codes of setAttr: the ANSI colours 30..37, bright ones 50
// above them (ESC[00;01;3Nm), blinking ones 100 above, both 150 above.
namespace Attr {
constexpr uint8_t Black = 30, Red = 31, Green = 32, Yellow = 33, Blue = 34, Magenta = 35, Cyan = 36,
                  White = 37;
constexpr uint8_t bright(uint8_t color) { return static_cast<uint8_t>(color + 50); }
}  // namespace Attr
void setAttr(uint8_t code);
void setColor(uint8_t colorCode, uint8_t monoCode);

// An attribute for a caller with colour and the one used instead without.
struct ColorPair {
  uint8_t color;
  uint8_t mono;
};
inline void setColor(ColorPair pair) { setColor(pair.color, pair.mono); }
void setBackground(uint8_t color);  // one of Attr's colours 30..37
void moveCursor(uint8_t column, uint8_t row);
void setWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
void clearScreen();
void clearToEol();
void cursorToLineStart();
void saveCursor();
void restoreCursor();
