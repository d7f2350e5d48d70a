// The PC's text screen, which the door's layers and the stand-in PC share:
// 80 columns by 25 rows, the door's own the 24 above the bottom row, where
// the local screen shows the status line.
#pragma once

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;
constexpr int WindowRows = ScreenRows - 1;
// The status line's row, counted from 0 as the BIOS counts.
constexpr int StatusRow = ScreenRows - 1;
