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

constexpr unsigned char Esc = 0x1B;

// Control codes the PC's console acts on; every other low code shows its glyph.
bool consoleControl(unsigned char b) {
  return b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == Esc;
}

struct ScreenModel {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  ConsoleTranslator translator = ConsoleTranslator::forModel();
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
    translator = ConsoleTranslator::forModel();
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
    translator = ConsoleTranslator::forModel();
  }
  void feed(const unsigned char* data, size_t length) {
    buffer.clear();
    translator.translate(data, length, buffer);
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

namespace {
constexpr size_t MaxModelArguments = 16;
constexpr size_t MaxModelDigits = 5;

// True when a control sequence's arguments are plain decimal numbers
// separated by semicolons, at most MaxModelArguments of them.
bool modelArguments(const std::string& params) {
  size_t arguments = 1, digits = 0;
  for (char c : params) {
    if (c == ';') {
      if (++arguments > MaxModelArguments) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > MaxModelDigits) return false;
    } else {
      return false;
    }
  }
  return true;
}
}  // namespace

void ConsoleTranslator::translate(const unsigned char* data, size_t length, std::string& out) {
  // Bytes that pass unchanged outside a sequence (the last case below).
  auto plain = [this](unsigned char b) {
    return b != Esc && (!utf8_ || (b >= 0x20 && b < 0x7F) || consoleControl(b));
  };
  for (size_t i = 0; i < length; ++i) {
    if (state_ == State::Ground) {
      // A run of ordinary text is copied at once: most of what a door writes.
      size_t end = i;
      while (end < length && plain(data[end])) ++end;
      if (end > i) {
        out.append(reinterpret_cast<const char*>(data + i), end - i);
        i = end;
        if (i == length) break;
      }
    }
    unsigned char b = data[i];
    if (state_ == State::String) {
      // Only the model gets here. libvterm (0.1) mishandles some strings
      // (a control after an ESC inside one crashed it), and none draws.
      if (b == Esc) state_ = State::StringEscape;
      else if (b == 0x07 || b == 0x18 || b == 0x1A) state_ = State::Ground;
      continue;
    }
    if (state_ == State::StringEscape) {
      state_ = State::Ground;
      if (b == '\\') continue;  // ESC \ ends the string
      state_ = State::Escape;   // anything else: an escape of its own
      if (model_) continue;     // (the model holds the ESC back)
    }
    if (state_ == State::EscapeIntermediate) {
      // Only the model gets here. The escape goes to it whole, except one
      // that ends in "[", which libvterm would take for the start of a
      // control sequence (ESC SP [ with many arguments crashed it).
      if (b >= 0x20 && b <= 0x2F) {
        if (params_.size() < 4) params_ += static_cast<char>(b);
        continue;
      }
      if (b < 0x20 && b != Esc && b != 0x18 && b != 0x1A) {
        out += static_cast<char>(b);
        continue;
      }
      state_ = State::Ground;
      if (b >= 0x30 && b <= 0x7E) {
        if (b != '[') {
          out += static_cast<char>(Esc);
          out += params_;
          out += static_cast<char>(b);
        }
        continue;
      }
    }
    if (state_ == State::Escape) {
      if (b == '[') {
        state_ = State::Csi;
        params_.clear();
        if (!model_) out += static_cast<char>(b);
        continue;
      }
      if (model_ && (b == 'P' || b == ']' || b == '^' || b == '_' || b == 'X')) {
        state_ = State::String;
        continue;
      }
      if (model_ && b < 0x20 && b != Esc && b != 0x18 && b != 0x1A) {
        // As inside a sequence: the control first, the escape goes on.
        out += static_cast<char>(b);
        continue;
      }
      if (model_ && b >= 0x20 && b <= 0x2F) {
        state_ = State::EscapeIntermediate;
        params_.assign(1, static_cast<char>(b));
        continue;
      }
      state_ = State::Ground;
      if (b >= 0x20 && b <= 0x7E) {
        if (model_) out += static_cast<char>(Esc);  // held back until now
        out += static_cast<char>(b);
        continue;
      }
      // An ESC before a byte that cannot follow it is dropped for the model:
      // libvterm (0.1) read ESC and a byte of 0x80 or more as the start of
      // a sequence and then overran its arguments.
    } else if (state_ == State::Csi) {
      if (b >= 0x20 && b <= 0x3F) {
        params_ += static_cast<char>(b);
        if (!model_) out += static_cast<char>(b);
        continue;
      }
      if (model_ && b < 0x20 && b != Esc && b != 0x18 && b != 0x1A) {
        // A terminal carries out a control inside a sequence and goes on
        // with the sequence; the model sees it first, the sequence after.
        out += static_cast<char>(b);
        continue;
      }
      state_ = State::Ground;
      if (model_) {
        // The model got nothing of the sequence yet (see below). It gets
        // only whole sequences of plain numeric arguments: libvterm (0.1)
        // overran its argument table on more than 16 arguments, on
        // sub-parameters, and on sequences broken off and then continued
        // (all found by fuzzing). A terminal ignores what it cannot use,
        // and so does the model.
        if (b >= 0x40 && b <= 0x7E) {
          if (params_.empty() && (b == 's' || b == 'u')) {
            out += static_cast<char>(Esc);
            out += b == 's' ? '7' : '8';
          } else if (modelArguments(params_)) {
            out += static_cast<char>(Esc);
            out += '[';
            out += params_;
            out += static_cast<char>(b);
            if (b == 'J' && params_ == "2") out += "\x1b[H";  // as ANSI.SYS does
          }
          continue;
        }
        // Broken off: the model gets nothing of it; the byte is handled below.
      }
      if (b >= 0x40 && b <= 0x7E) {
        out += static_cast<char>(b);
        // ANSI.SYS homes the cursor when it clears the screen; terminals don't.
        if (terminal_ && b == 'J' && params_ == "2") out += "\x1b[H";
        continue;
      }
      // Anything else breaks off the sequence and is shown as itself.
    }
    if (b == Esc) {
      // The model holds back the ESC, "[" and the parameters until it knows
      // the sequence, so that it can rewrite or leave it out.
      state_ = State::Escape;
      if (!model_) out += static_cast<char>(b);
    } else if (!utf8_ || (b >= 0x20 && b < 0x7F) || consoleControl(b)) {
      out += static_cast<char>(b);
    } else {
      appendUtf8(out, cp437ToUnicode(b));
    }
  }
}

void redirectConsole(int outFd, int keyboardFd) {
  console().fd = outFd;
  console().keyboardFd = keyboardFd;
}

int consoleFd() { return console().fd; }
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

bool consoleIsTerminal() { return console().terminal; }
bool consoleTranslatesUtf8() { return console().utf8; }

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
