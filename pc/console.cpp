#include "pc/console.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "pc/console_cp437.h"
#include "pc/machine.h"
#include "pc/signals.h"
#include "runtime/halt.h"

namespace pc {
namespace {

struct ScreenModel {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  ScreenModelFilter filter;
  std::string buffer;

  ScreenModel() {
    vt = vterm_new(ScreenRows, ScreenColumns);
    vterm_set_utf8(vt, 1);
    // Answers to terminal queries have nowhere to go.
    vterm_output_set_callback(
        vt, [](const char*, size_t, void*) {}, nullptr);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
  }
  void reset() {
    // A hard reset also homes the cursor.
    if (screen)
      vterm_screen_reset(screen, 1);
    else
      vterm_state_reset(vterm_obtain_state(vt), 1);
    filter = ScreenModelFilter();
  }
  // Keeps the terminal state (cursor, modes, margins) without the cells:
  // the built program asks only where the cursor is, and a cell buffer
  // costs a move of the whole screen on every line that scrolls.
  void keepCursorOnly() {
    if (!screen) return;
    vterm_free(vt);
    vt = vterm_new(ScreenRows, ScreenColumns);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(
        vt, [](const char*, size_t, void*) {}, nullptr);
    screen = nullptr;
    vterm_state_reset(vterm_obtain_state(vt), 1);
    filter = ScreenModelFilter();
  }
  void feed(const unsigned char* data, size_t length) {
    buffer.clear();
    filter.filter(data, length, buffer);
    feedRaw(buffer);
  }
  void feedRaw(const std::string& s) {
    if (!s.empty()) vterm_input_write(vt, s.data(), s.size());
  }
};

struct Console {
  int fd = 1;
  int keyboardFd = 0;
  bool terminal = false;
  bool utf8 = false;
  bool capture = false;
  bool failing = false;  // a write failure is being reported
  bool hungUp = false;   // the terminal has gone (its window was closed)
  std::string captured;
  ConsoleTranslator translator{false, false};
  std::string buffer;
  ScreenModel model;
};

Console& console() {
  static Console* c = new Console();  // lives for the whole run, also during exit
  return *c;
}

// Writes everything, riding out interruptions and a descriptor that is
// non-blocking. False on a real failure.
bool writeAll(int fd, const char* p, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      checkSignals();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, -1) < 0 && errno == EINTR) checkSignals();
      continue;
    }
    return false;
  }
  return true;
}

void writeToConsole(const std::string& bytes) {
  Console& c = console();
  if (c.capture || bytes.empty() || c.hungUp) return;
  if (writeAll(c.fd, bytes.data(), bytes.size())) return;
  // A terminal that has hung up (the sysop closed its window) is no disk
  // error: the screen is gone, and the door goes on, or leaves through the
  // hang-up signal that comes with it, as it would without the sysop.
  if (errno == EIO && c.terminal) {
    c.hungUp = true;
    return;
  }
  if (c.failing) return;
  c.failing = true;
  runtimeError(RtDiskWriteError, "Disk write error");
}

}  // namespace

void redirectConsole(int outFd, int keyboardFd) {
  console().fd = outFd;
  console().keyboardFd = keyboardFd;
}

int keyboardFdRequested() { return console().keyboardFd; }

bool localeIsUtf8() {
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "")) {
    const char* set = ::nl_langinfo(CODESET);
    utf8 = set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

void setupConsoleOutput() {
  Console& c = console();
  c.terminal = ::isatty(c.fd) == 1;
  c.hungUp = false;
  c.utf8 = c.terminal && localeIsUtf8();
  c.translator = ConsoleTranslator(c.terminal, c.utf8);
}

void setConsoleCapture(bool on) {
  Console& c = console();
  c.capture = on;
  c.failing = false;
}
std::string& consoleCaptured() { return console().captured; }

void resetScreen() { console().model.reset(); }

void keepCursorOnlyScreenModel() { console().model.keepCursorOnly(); }

std::string screenRow(int row) {
  std::string s(ScreenColumns, ' ');
  if (row < 0 || row >= ScreenRows) return s;
  VTermScreen* screen = console().model.screen;
  if (!screen) return s;
  for (int col = 0; col < ScreenColumns; ++col) {
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(screen, VTermPos{row, col}, &cell)) continue;
    int b = unicodeToCp437(cell.chars[0]);
    s[col] = static_cast<char>(b < 0 ? '?' : b);
  }
  return s;
}

std::string screenText() {
  std::string all;
  for (int r = 0; r < ScreenRows; ++r) {
    std::string line = screenRow(r);
    line.erase(line.find_last_not_of(' ') + 1);
    if (r) all += '\n';
    all += line;
  }
  return all;
}

void screenCursor(int& row, int& column) {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(console().model.vt), &pos);
  row = pos.row;
  column = pos.col;
}

}  // namespace pc

// ---- Platform services: standard output and the BIOS video cursor ---------------

void stdoutWrite(const void* data, size_t length) {
  pc::noteActivity();
  pc::checkSignals();
  pc::Console& c = pc::console();
  const auto* bytes = static_cast<const unsigned char*>(data);
  c.model.feed(bytes, length);
  if (c.capture) {
    c.captured.append(reinterpret_cast<const char*>(bytes), length);
    return;
  }
  c.buffer.clear();
  c.translator.translate(bytes, length, c.buffer);
  pc::writeToConsole(c.buffer);
}

// Every write goes straight to the descriptor, so there is nothing to flush.
void stdoutFlush() {}

void biosGetCursor(uint8_t& row, uint8_t& column) {
  int r = 0, col = 0;
  pc::screenCursor(r, col);
  row = static_cast<uint8_t>(r);
  column = static_cast<uint8_t>(col);
}

void biosSetCursor(uint8_t row, uint8_t column) {
  char seq[24];
  int n = std::snprintf(seq, sizeof seq, "\x1b[%u;%uH", row + 1u, column + 1u);
  std::string s(seq, static_cast<size_t>(n));
  pc::console().model.feedRaw(s);
  pc::writeToConsole(s);
}
