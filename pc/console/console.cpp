#include "pc/console/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "pc/console/screenmodel.h"
#include "pc/core/machine.h"
#include "pc/core/pacing.h"
#include "pc/core/signals.h"
#include "pc/core/report.h"
#include "platform/calllog.h"
#include "runtime/halt.h"

namespace pc {
namespace {

// The door's output to the sysop's screen is gathered in a queue and written
// in large writes: when the queue holds QueueLimit bytes, before the machine
// waits (for a key, a tick or a descriptor), at the machine's paced pumps
// while the door is busy (about every millisecond), and at exit. A write
// never blocks: while the queue is full the machine waits for the console
// and serves the line and signals meanwhile. A console that takes nothing
// for StallMicros (a terminal paused, a session that stalled) is stalled:
// what it cannot take is dropped, whole writes at a time, until it takes
// bytes again. After a signal the console is not waited for at all.
constexpr size_t QueueLimit = size_t{64} * 1024;
constexpr int64_t StallMicros = 1000000;
// At exit the queue is written out while the console takes it, for at most
// ExitDrainMicros without progress; a stalled console, or one after a
// signal, gets ExitTryMicros.
constexpr int64_t ExitDrainMicros = 1000000;
constexpr int64_t ExitTryMicros = 100000;

class ConsoleOutput : public IdleSource {
 public:
  bool pump() override;
  void addPollFds(std::vector<pollfd>& fds) override;
  void beforeWait() override;
};

struct Console {
  int fd = 1;
  int keyboardFd = 0;
  bool terminal = false;
  bool utf8 = false;
  bool capture = false;
  bool failing = false;  // a write failure is being reported
  bool hungUp = false;   // the reader has gone: the console is detached
  bool regularFile = false;
  std::string captured;
  ConsoleTranslator translator{false, false};
  ScreenModel model;

  // Where writes go: fd itself when writing it cannot wait for a reader (a
  // file, /dev/null), a socket written with MSG_DONTWAIT, or a non-blocking
  // descriptor of our own on the same terminal or pipe; failing that, fd
  // with O_NONBLOCK set around each write.
  int outFd = 1;
  int ownFd = -1;
  bool socket = false;
  bool toggleNonBlocking = false;
  std::string queue;
  bool stalled = false;
  // Output is gathered once the machine has set the console up for it;
  // before that (a program that never boots the machine) and on the test
  // machine, which runs step by step, each write goes out at once.
  bool gathering = false;
  ConsoleOutput output;
};

Console& console() {
  static Console* c = new Console();  // lives for the whole run, also during exit
  return *c;
}

void closeOwnDescriptor(Console& c) {
  if (c.ownFd >= 0) ::close(c.ownFd);
  c.ownFd = -1;
  c.outFd = c.fd;
  c.socket = false;
  c.toggleNonBlocking = false;
}

void chooseDescriptor(Console& c) {
  closeOwnDescriptor(c);
  struct stat st;
  if (::fstat(c.fd, &st) != 0) return;  // writes fail and say so
  c.regularFile = S_ISREG(st.st_mode);
  if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !c.terminal)) return;
  if (S_ISSOCK(st.st_mode)) {
    c.socket = true;
    return;
  }
  std::string self = "/proc/self/fd/" + std::to_string(c.fd);
  int own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    c.ownFd = c.outFd = own;
  } else {
    c.toggleNonBlocking = true;
  }
}

ssize_t writeOnce(Console& c, const char* p, size_t n) {
  if (c.socket) return ::send(c.outFd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (!c.toggleNonBlocking) return ::write(c.outFd, p, n);
  int flags = ::fcntl(c.outFd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(c.outFd, F_SETFL, flags | O_NONBLOCK);
  ssize_t w = ::write(c.outFd, p, n);
  int err = errno;
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(c.outFd, F_SETFL, flags);
  errno = err;
  return w;
}

// Writes what the console takes now. Returns whether it took anything.
bool writeQueued() {
  Console& c = console();
  if (c.queue.empty() || c.hungUp) return false;
  size_t done = 0;
  int err = 0;
  while (done < c.queue.size()) {
    ssize_t n = writeOnce(c, c.queue.data() + done, c.queue.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    err = n < 0 ? errno : EIO;
    break;
  }
  c.queue.erase(0, done);
  if (done > 0) c.stalled = false;
  if (err == 0) return done > 0;
  c.queue.clear();
  // A console whose reader has gone (a monitor pipe closed, a terminal hung
  // up when the sysop closed its window) is no disk error: the screen is
  // detached for the rest of the call, and the door goes on, or leaves
  // through the hang-up signal that may come with it, as it would without
  // the sysop. A file that cannot be written (a full disk) stays an error.
  if (err == EPIPE || err == ECONNRESET || err == ENOTCONN || (err == EIO && !c.regularFile)) {
    c.hungUp = true;
    std::string note = std::string("console detached for the rest of the call: ") + std::strerror(err);
    callLogWarning(note);
    return true;
  }
  if (!c.failing) {
    c.failing = true;
    runtimeError(RuntimeError::DiskWriteError, "Disk write error");
  }
  return true;
}

// Writes the whole queue now, waiting for the descriptor as long as it takes.
void writeQueuedNow() {
  Console& c = console();
  while (!c.queue.empty() && !c.hungUp) {
    if (writeQueued() || c.queue.empty()) continue;
    pollfd pfd{c.outFd, POLLOUT, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno == EINTR) checkSignals();
  }
}

// The queue is full: waits while the console takes bytes, serving the rest
// of the machine, until there is room, the console stalls or a signal came.
void makeRoom() {
  Console& c = console();
  writeQueued();
  int64_t lastProgress = monotonicMicros();
  while (c.queue.size() >= QueueLimit && !c.hungUp && !c.stalled) {
    if (pendingSignal()) {
      checkSignals();  // runs the caller-gone hook, or ends the program
      c.stalled = true;
      break;
    }
    waitForEvents();
    if (writeQueued()) {
      lastProgress = monotonicMicros();
    } else if (monotonicMicros() - lastProgress >= StallMicros) {
      c.stalled = true;
    }
  }
}

}  // namespace

void drainConsole() {
  Console& c = console();
  std::string restore = c.translator.restoreModes();
  if (!restore.empty() && !c.capture && !c.hungUp) c.queue += restore;
  int64_t patience = c.stalled || pendingSignal() ? ExitTryMicros : ExitDrainMicros;
  int64_t lastProgress = monotonicMicros();
  while (!c.queue.empty() && !c.hungUp) {
    if (writeQueued()) lastProgress = monotonicMicros();
    if (c.queue.empty()) break;
    int64_t left = lastProgress + patience - monotonicMicros();
    if (left <= 0) break;
    pollfd p{c.outFd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>((left + 999) / 1000));
  }
}

namespace {

bool ConsoleOutput::pump() {
  writeQueued();
  return false;  // the door's state is the same however far the screen is behind
}

void ConsoleOutput::addPollFds(std::vector<pollfd>& fds) {
  Console& c = console();
  if (!c.queue.empty() && !c.hungUp) fds.push_back(pollfd{c.outFd, POLLOUT, 0});
}

void ConsoleOutput::beforeWait() { writeQueued(); }

// Translated output for the console, queued or dropped.
void queueForConsole(const char* p, size_t n) {
  Console& c = console();
  if (c.capture || n == 0 || c.hungUp) return;
  if (c.stalled && c.queue.size() + n > QueueLimit) {
    writeQueued();
    if (c.stalled) return;  // the console still takes nothing: dropped
  }
  c.queue.append(p, n);
  if (!c.gathering) {
    writeQueuedNow();
  } else if (c.queue.size() >= QueueLimit) {
    makeRoom();
  }
}

std::string translated;  // the translator's output, kept to save an allocation per write

// Reports on standard error come after what the screen already shows.
const bool reportsBesideTheScreen = [] {
  setReportScreen({flushConsole, [] { return console().capture ? -1 : console().fd; }});
  return true;
}();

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

namespace {
ConsoleCharset consoleCharset = ConsoleCharset::Locale;
}  // namespace

void setConsoleCharset(ConsoleCharset set) { consoleCharset = set; }

bool consoleSpeaksUtf8() {
  return consoleCharset == ConsoleCharset::Locale ? localeIsUtf8()
                                                  : consoleCharset == ConsoleCharset::Utf8;
}

void setupConsoleOutput() {
  Console& c = console();
  flushConsole();
  c.queue.clear();
  c.terminal = ::isatty(c.fd) == 1;
  c.hungUp = false;
  c.stalled = false;
  bool forcedUtf8 = consoleCharset == ConsoleCharset::Utf8;
  c.utf8 = forcedUtf8 || (c.terminal && consoleSpeaksUtf8());
  // A file or pipe forced to UTF-8 is for viewing on a terminal: it gets
  // what a terminal gets.
  c.translator = ConsoleTranslator(c.terminal || forcedUtf8, c.utf8, consoleCharset == ConsoleCharset::Cp437);
  chooseDescriptor(c);
  addIdleSource(&c.output);
  c.gathering = !testMode();
}

void flushConsole() { writeQueued(); }

void setConsoleCapture(bool on) {
  Console& c = console();
  c.capture = on;
  c.failing = false;
}
std::string& consoleCaptured() { return console().captured; }

void resetScreen() { console().model.reset(); }

void keepCursorOnlyScreenModel() { console().model.keepCursorOnly(); }

std::string screenRow(int row) { return console().model.row(row); }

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

void screenCursor(int& row, int& column) { console().model.cursor(row, column); }

}  // namespace pc

// ---- Platform services: standard output and the BIOS video cursor ---------------

namespace pc {
namespace {

// Bytes the door writes to the console; text: every byte is a character.
void consoleWrite(const void* data, size_t length, bool text) {
  noteActivity();
  checkSignals();
  Console& c = console();
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (text) {
    std::string glyphs;
    appendGlyphs(bytes, length, glyphs);
    c.model.feedRaw(glyphs);
  } else {
    c.model.feed(bytes, length);
  }
  if (c.capture) {
    c.captured.append(reinterpret_cast<const char*>(bytes), length);
    return;
  }
  translated.clear();
  if (text) c.translator.translateText(bytes, length, translated);
  else c.translator.translate(bytes, length, translated);
  queueForConsole(translated.data(), translated.size());
}

}  // namespace
}  // namespace pc

void stdoutWrite(const void* data, size_t length) { pc::consoleWrite(data, length, false); }

void stdoutWriteText(const void* data, size_t length) { pc::consoleWrite(data, length, true); }

// The machine writes the console when the door waits, or when the queue is
// full: a DOS program's flush asks for nothing more.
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
  pc::queueForConsole(s.data(), s.size());
}
