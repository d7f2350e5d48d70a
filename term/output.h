// Output to the caller and the local screen: text, colour, cursor and
// screen control, and the local status line.
#pragma once

#include <cstdint>
#include <string_view>

// Text (at most 255 bytes are taken) to the caller in remote mode, then to
// the local screen; then CR LF on both if lineEnd.
void doorWrite(std::string_view text, bool lineEnd);
void setAttr(uint8_t code);
void setColor(uint8_t colorCode, uint8_t monoCode);

// An attribute for a caller with colour and the one used instead without.
struct ColorPair {
  uint8_t color;
  uint8_t mono;
};
inline void setColor(ColorPair pair) { setColor(pair.color, pair.mono); }
void setBackground(uint8_t code);
void moveCursor(uint8_t column, uint8_t row);
void setWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
void clearScreen();
void clearToEol();
void cursorToLineStart();
void saveCursor();
void restoreCursor();
