/*
 * Runs the door program in a child process on an 80 by 25 pseudo-terminal, with an optional socket
 * pair as the caller's line. Output is collected only while pump runs: it appends to console_ and
 * caller_, which the wait functions search. Screen converts CP437 bytes to UTF-8 and has libvterm
 * draw them, so that a test can compare rows, colours and the cursor. A descriptor of -1 marks a
 * closed stream, and a pid_ of -1 a child already collected.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace e2e {

namespace {

// Indexed by the byte less 0x80, so the order of the entries is the mapping: byte 0x82 takes entry
// 2, 0x00E9.
const char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Picks the shortest UTF-8 form by range, six bits to each continuation byte: 0x2588 becomes E2 96
// 88.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The steady clock keeps the deadlines right when the system time is changed during a test.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Bytes below 0x80 pass through unchanged, controls included, so escape sequences survive the
// conversion in Screen::feed.
char32_t cp437ToUnicode(unsigned char b) { return b < 0x80 ? b : kHigh[b - 0x80]; }

// Makes output readable in failure messages. The loop variable is unsigned so that bytes from 0x80
// up print as two hex digits, and a line feed also breaks the line after its mark. Backslashes are
// not doubled, so the result cannot be turned back with certainty.
std::string esc(std::string_view s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == 27) o += "\\e";
    else if (c == '\r') o += "\\r";
    else if (c == '\n') o += "\\n\n";
    else if (c < 32 || c >= 127) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      o += b;
    } else o += static_cast<char>(c);
  }
  return o;
}

std::string cp437ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char b : s) appendUtf8(out, cp437ToUnicode(b));
  return out;
}

// ---- Screen ------------------------------------------------------------------

Screen::Screen() {
  vt_ = vterm_new(25, 80);
  // Must match feed, which hands over UTF-8, not the CP437 bytes it was given.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(vt_); }

// Sequences are matched within one call, so each must arrive whole to be rewritten.
void Screen::feed(std::string_view cp437) {
  // ANSI-BBS terminals (and DOS ANSI.SYS) home the cursor on a clear, and
  // take CSI s and CSI u as cursor save and restore.
  std::string bbs;
  for (size_t i = 0; i < cp437.size(); ++i) {
    std::string_view rest = cp437.substr(i);
    if (rest.starts_with("\x1b[2J")) {
      bbs += "\x1b[2J\x1b[H";
      // The loop's own increment skips the fourth byte of the sequence.
      i += 3;
    } else if (rest.starts_with("\x1b[s")) {
      // The literal is split because \x takes every hex digit that follows, and the 7 would become
      // part of the escape.
      bbs += "\x1b" "7";
      i += 2;
    } else if (rest.starts_with("\x1b[u")) {
      bbs += "\x1b" "8";
      i += 2;
    } else {
      bbs += cp437[i];
    }
  }
  std::string u = cp437ToUtf8(bbs);
  vterm_input_write(vt_, u.data(), u.size());
}

// Trailing blanks are dropped, so expected text needs no padding to 80 columns and a blank row is
// an empty string.
std::string Screen::row(int r) const {
  std::string out;
  for (int c = 0; c < 80; ++c) {
    VTermScreenCell cell;
    VTermPos pos{r, c};
    vterm_screen_get_cell(screen_, pos, &cell);
    if (cell.chars[0] == 0) {
      out += ' ';
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) appendUtf8(out, cell.chars[i]);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> Screen::rows() const {
  std::vector<std::string> v;
  for (int r = 0; r < 25; ++r) v.push_back(row(r));
  return v;
}

std::string Screen::text() const {
  auto v = rows();
  while (!v.empty() && v.back().empty()) v.pop_back();
  std::string out;
  for (auto& r : v) out += r + "\n";
  return out;
}

// A colour stays -1 when the cell has the terminal's default or a colour that is not from the
// palette.
Screen::Attr Screen::attrAt(int r, int c) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
  Attr a{cell.attrs.bold != 0, cell.attrs.blink != 0, -1, -1};
  if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) a.fg = cell.fg.indexed.idx;
  if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) a.bg = cell.bg.indexed.idx;
  return a;
}

void Screen::cursor(int& r, int& c) const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  r = pos.row;
  c = pos.col;
}

// ---- TempDir -------------------------------------------------------------------

TempDir::TempDir() {
  // A writable array, since mkdtemp puts the final name in place of the X characters.
  char tmpl[] = "/tmp/quelmar-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner access again first, so that a directory a test has locked can still be
  // emptied. Errors go to ec because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- Door ------------------------------------------------------------------------

std::string doorProgram() { return QUELMAR_PROGRAM; }

Door::Door(const DoorOptions& o) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  int sv[2] = {-1, -1};
  if (o.withLine && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw std::runtime_error("socketpair");

  // The wrapper's words come first, so with a wrapper argv[0] is the wrapper and the door is its
  // argument.
  std::vector<std::string> argv = o.wrapper;
  argv.push_back(doorProgram());
  for (auto& a : o.args) argv.push_back(a);
  // Built from scratch, so the child sees no other variables of the test run than those added
  // below.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C", "HOME=/tmp"};
  if (o.withLine) env.push_back("QUELMAR_COM1=fd:3");
  // Sanitizer settings of the test run reach the door too.
  for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  // A wrapper such as faketime preloads its library before the sanitizer's.
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  // Joined with a colon to options already set: "a=1" becomes "a=1:verify_asan_link_order=0".
  if (!o.wrapper.empty()) asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
  for (auto& e : o.env) env.push_back(e);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Only a session leader without a controlling terminal can take the pty as its own in the next
    // step.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (o.withLine) dup2(sv[1], 3);  // dup2 clears close-on-exec
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(127);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    // The program is looked up with this process's PATH, not the one in the list passed on.
    execvpe(a[0], a.data(), e.data());
    // Leaves without running the exit handlers or flushing the buffers copied from the test
    // process; wait then reports 127.
    _exit(127);
  }
  pid_ = pid;
  // While the parent held the slave open, the master would not report the child's closing of it.
  close(slave);
  console_fd_ = master;
  fcntl(console_fd_, F_SETFL, fcntl(console_fd_, F_GETFL) | O_NONBLOCK);
  if (o.withLine) {
    close(sv[1]);
    line_fd_ = sv[0];
    fcntl(line_fd_, F_SETFL, fcntl(line_fd_, F_GETFL) | O_NONBLOCK);
  }
}

Door::~Door() {
  if (pid_ > 0) {
    // A child not yet collected is killed and waited for, so that no process or zombie outlives
    // the object.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (console_fd_ >= 0) close(console_fd_);
  if (line_fd_ >= 0) close(line_fd_);
}

// Reads for the whole period, not just until the first bytes, and returns early when both streams
// are closed or poll fails.
void Door::pump(int ms) {
  int64_t deadline = nowMs() + ms;
  for (;;) {
    pollfd fds[2];
    int n = 0;
    if (console_fd_ >= 0) fds[n++] = {console_fd_, POLLIN, 0};
    if (line_fd_ >= 0) fds[n++] = {line_fd_, POLLIN, 0};
    int left = static_cast<int>(deadline - nowMs());
    if (n == 0 || left < 0) return;
    int r = poll(fds, n, left);
    if (r <= 0) return;
    for (int i = 0; i < n; ++i) {
      // Any event leads to a read, a hang-up too, so bytes still queued are taken before the end
      // is seen.
      if (!fds[i].revents) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      bool isConsole = fds[i].fd == console_fd_;
      if (got > 0) {
        (isConsole ? console_ : caller_).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The pty gives EIO once the child has closed its side.
        if (isConsole) {
          close(console_fd_);
          console_fd_ = -1;
        } else {
          close(line_fd_);
          line_fd_ = -1;
        }
      }
    }
  }
}

// The stream must be console_ or caller_ itself, as pump grows it between searches. Passing the
// size from before a send as from skips an earlier copy of the same prompt.
bool Door::waitFor(const std::string& stream, std::string_view needle, int timeoutMs, size_t from) {
  int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    // Searched before the deadline and the closed streams are checked, so text already received
    // counts even with a timeout of 0.
    if (stream.size() > from && stream.find(needle, from) != std::string::npos) return true;
    if (nowMs() >= deadline) return false;
    if (console_fd_ < 0 && line_fd_ < 0) return false;
    pump(20);
  }
}

bool Door::waitCaller(std::string_view needle, int timeoutMs, size_t from) {
  return waitFor(caller_, needle, timeoutMs, from);
}
bool Door::waitConsole(std::string_view needle, int timeoutMs, size_t from) {
  return waitFor(console_, needle, timeoutMs, from);
}

void Door::sendCaller(std::string_view bytes) {
  if (line_fd_ >= 0 && !bytes.empty()) {
    // Without MSG_NOSIGNAL, a door that has closed its end would stop the test with SIGPIPE.
    ssize_t n = ::send(line_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)n;
  }
}

void Door::sendConsole(std::string_view bytes) {
  if (console_fd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::write(console_fd_, bytes.data(), bytes.size());
    (void)n;
  }
}

// The door reads end of file on its line; what the caller received before stays in caller_.
void Door::hangUpLine() {
  if (line_fd_ >= 0) {
    close(line_fd_);
    line_fd_ = -1;
  }
}

// True means the child is collected, now or earlier. Clearing pid_ keeps a later kill from
// reaching another process given the same number.
bool Door::reap(bool block) {
  if (pid_ <= 0) return true;
  int st = 0;
  pid_t r = wait4(pid_, &st, block ? 0 : WNOHANG, &usage_);
  if (r == pid_) {
    status_ = st;
    pid_ = -1;
    return true;
  }
  return false;
}

// Returns the exit status, or -1 when the child ran out of time or died from a signal.
int Door::wait(int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  bool killed = false;
  while (!reap(false)) {
    if (nowMs() >= deadline) {
      kill(pid_, SIGKILL);
      reap(true);
      killed = true;
      break;
    }
    // Keeps draining output, since a child blocked on a full pty or socket would never exit.
    pump(20);
  }
  // Whatever the child wrote before it ended.
  pump(50);
  if (killed || !WIFEXITED(status_)) return -1;
  return WEXITSTATUS(status_);
}

}  // namespace e2e
