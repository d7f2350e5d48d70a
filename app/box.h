// Boxes in code page 437 line characters: a double-lined frame with a
// single-lined shadow to its right and below, as the menu header and the
// closing box draw it.
#pragma once

#include <cstddef>

#include "runtime/shortstring.h"

namespace box {

constexpr char DoubleTopLeft = '\xC9';
constexpr char DoubleHorizontal = '\xCD';
constexpr char DoubleTopRight = '\xBB';
constexpr char DoubleVertical = '\xBA';
constexpr char DoubleBottomLeft = '\xC8';
constexpr char DoubleBottomRight = '\xBC';
constexpr char SingleTopRight = '\xBF';
constexpr char SingleVertical = '\xB3';
constexpr char SingleBottomLeft = '\xC0';
constexpr char SingleHorizontal = '\xC4';
constexpr char SingleBottomRight = '\xD9';

// Appends left, width times fill, then right.
template <std::size_t N>
void appendRow(ShortString<N>& row, char left, char fill, char right, int width) {
  row.append(left);
  for (int i = 0; i < width; ++i) row.append(fill);
  row.append(right);
}

// Appends the right edge of a text row: the double line, a space, the shadow.
template <std::size_t N>
void appendEdge(ShortString<N>& row, char shadow) {
  row.append(DoubleVertical);
  row.append(' ');
  row.append(shadow);
}

}  // namespace box
