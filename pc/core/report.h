// The machine's reports on standard error. A board may never read the
// door's standard error (a full pipe), or it may be the caller's socket
// (then it goes to the console or /dev/null): a report is never waited for.
#pragma once

#include <cstddef>
#include <string_view>

namespace pc {

// The longest report written, line end included: a pipe takes a write of
// up to this many bytes whole or not at all, so no half line is left.
constexpr size_t MaxReportBytes = 4096;

// Writes text as one line on standard error after what the screen already
// shows: CR LF on a terminal in raw mode (while the door runs), LF
// elsewhere; control bytes as \xNN. Cut to MaxReportBytes (ending in
// "..."), and dropped when standard error would block.
void writeStandardError(std::string_view text);

// The screen beside which reports are written, set by the console: flush
// writes out what it has queued, so a report comes after what the screen
// already shows; descriptor gives the file it writes, or -1 while the
// screen is captured (the test machine) and goes to no file.
struct ReportScreen {
  void (*flush)() = nullptr;
  int (*descriptor)() = nullptr;
};
void setReportScreen(ReportScreen screen);

// Whether standard error is the file the screen writes (the sysop's
// terminal, or the file both are redirected to), or there is no such file.
bool standardErrorIsScreen();

}  // namespace pc
