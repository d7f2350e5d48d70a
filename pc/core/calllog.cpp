#include "platform/calllog.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Sink { Unread, None, File, Syslog };

constexpr int LockTries = 1000;
constexpr long LockPauseNanos = 1000000;  // 1 ms

struct CallLog {
  Sink sink = Sink::Unread;
  std::string path;
  bool openFailed = false;
  bool ended = false;
  bool started = false;
  int64_t startMicros = 0;
  std::string caller;
  int comPort = CallLogLineUnknown;
  int signalNumber = 0;
};

CallLog& state() {
  static CallLog* log = new CallLog();  // used on the way out, never destroyed
  return *log;
}

// Text that reaches a log line from outside (a caller's name, a path, a
// setting): printable ASCII as it is, every other byte as \xNN, so no line
// end or control sequence gets into the log; inside quotes (the name) a
// quote and a backslash are escaped too, so the name's end is plain.
void appendSafe(std::string& out, std::string_view text, bool quoted = false) {
  for (unsigned char c : text) {
    if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
}

// ": detail" or " (detail)" after a reason, when there is a detail.
void addDetail(std::string& out, std::string_view before, std::string_view detail,
               std::string_view after = {}) {
  if (detail.empty()) return;
  out += before;
  appendSafe(out, detail);
  out += after;
}

// "COM1 (fd:3)": the port and what the machine wires it to.
void appendLine(std::string& out, std::string_view portName) {
  appendSafe(out, portName);
  std::string var = "QUELMAR_" + std::string(portName);
  const char* wiring = std::getenv(var.c_str());
  std::string defaultWiring;
  if ((!wiring || !*wiring) && portName.size() == 4 && portName.substr(0, 3) == "COM") {
    defaultWiring = "/dev/ttyS" + std::to_string(portName[3] - '1');
    wiring = defaultWiring.c_str();
  }
  if (wiring && *wiring) {
    out += " (";
    appendSafe(out, wiring);
    out += ')';
  }
}

// Non-blocking: a FIFO nobody reads, or one that is full, loses a line
// instead of holding up the door. A failure is reported once.
int openLogFile(CallLog& log) {
  int fd = ::open(log.path.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0 && !log.openFailed) {
    log.openFailed = true;
    const char* why = std::strerror(errno);  // before isatty sets errno
    // The sysop's terminal is in raw mode while the door runs.
    std::fprintf(stderr, "QUELMAR_LOG: cannot open %s: %s%s", log.path.c_str(), why,
                 ::isatty(2) == 1 ? "\r\n" : "\n");
  }
  return fd;
}

void openSink(CallLog& log) {
  if (log.sink != Sink::Unread) return;
  log.sink = Sink::None;
  const char* setting = std::getenv("QUELMAR_LOG");
  if (!setting || !*setting) return;
  if (::strcasecmp(setting, "syslog") == 0) {
    ::openlog("quelmar", LOG_PID, LOG_USER);
    log.sink = Sink::Syslog;
    return;
  }
  log.path = setting;
  log.sink = Sink::File;
  // A log that cannot be written is reported at once, not at the call's end.
  int fd = openLogFile(log);
  if (fd >= 0) ::close(fd);
}

// Appends one whole line with a single write. The file is opened for each
// entry and closed again, so no descriptor of the log is open while the
// door runs (where the board's descriptors are expected) and a log that
// the sysop rotates is followed. Nodes that log at once each append with
// O_APPEND; a lock among them lets a write that the disk cut short be cut
// back off the file, so no half line is ever left in it.
void appendToFile(CallLog& log, const std::string& line) {
  int fd = openLogFile(log);
  if (fd < 0) return;
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The lock is held only for one write; one held longer (by something
  // else) is waited for up to a second, then the line is written without.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool locked = false;
  for (int tries = 0; regular && !locked && tries < LockTries; ++tries) {
    locked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    if (!locked && errno != EAGAIN && errno != EACCES && errno != EINTR) break;
    if (!locked) {
      timespec pause = {0, LockPauseNanos};
      ::nanosleep(&pause, nullptr);
    }
  }
  off_t before = regular ? ::lseek(fd, 0, SEEK_END) : -1;
  // A file at its size limit refuses the write (EFBIG) instead of ending
  // the door with SIGXFSZ.
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &saved);
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  ::sigaction(SIGXFSZ, &saved, nullptr);
  if (n >= 0 && static_cast<size_t>(n) < line.size() && before >= 0) {
    // Cut back only what this write added: without the lock, only while
    // nothing has been appended after it.
    struct stat now;
    if (locked || (::fstat(fd, &now) == 0 && now.st_size == before + n)) {
      int rc;
      do {
        rc = ::ftruncate(fd, before);
      } while (rc != 0 && errno == EINTR);
    }
  }
  if (locked) {
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_OFD_SETLK, &lock);
  }
  ::close(fd);
}

void writeEntry(int priority, const std::string& message) {
  CallLog& log = state();
  openSink(log);
  if (log.sink == Sink::Syslog) {
    ::syslog(priority, "%s", message.c_str());
  } else if (log.sink == Sink::File) {
    char stamp[64];
    time_t now = ::time(nullptr);
    struct tm tm;
    ::localtime_r(&now, &tm);
    size_t len = ::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line(stamp, len);
    line += " quelmar[" + std::to_string(static_cast<long>(::getpid())) + "] ";
    line += message;
    line += '\n';
    appendToFile(log, line);
  }
}

int64_t monotonicMicros() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string signalName(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace

void callLogCall(std::string_view callerName, int comPort) {
  CallLog& log = state();
  openSink(log);
  if (log.sink == Sink::None) return;
  if (!log.started) {
    log.started = true;
    log.startMicros = monotonicMicros();
  }
  log.caller.assign(callerName);
  log.comPort = comPort;
}

void callLogSignal(int signalNumber) {
  CallLog& log = state();
  if (!log.signalNumber) log.signalNumber = signalNumber;
}

void callLogEnd(CallEnd reason, int code, std::string_view detail) {
  CallLog& log = state();
  if (log.ended) return;
  log.ended = true;
  openSink(log);
  if (log.sink == Sink::None) return;
  if (reason == CallEnd::CarrierLost && log.signalNumber) reason = CallEnd::BoardSignal;

  std::string m;
  if (log.comPort == 0) m += "local";
  else if (log.comPort >= 1 && log.comPort <= 4) appendLine(m, "COM" + std::to_string(log.comPort));
  else m += "line unknown";
  m += " \"";
  appendSafe(m, log.caller, true);
  m += "\" ";
  // Whole minutes since the door knew the call.
  int64_t minutes = log.started ? (monotonicMicros() - log.startMicros) / 60000000 : 0;
  m += std::to_string(minutes) + " min: ";

  int priority = LOG_NOTICE;
  switch (reason) {
    case CallEnd::CallerQuit:
      m += "caller quit";
      priority = LOG_INFO;
      break;
    case CallEnd::CarrierLost: m += "carrier lost"; break;
    case CallEnd::InactivityTimeout: m += "inactivity time-out"; break;
    case CallEnd::TransmitStall: m += "transmit stall"; break;
    case CallEnd::SysopHangUp: m += "sysop hang-up (F9)"; break;
    case CallEnd::SysopTerminated: m += "sysop terminated (F10)"; break;
    case CallEnd::MenuNotNamed:
      m += "no menu file named (/J:)";
      priority = LOG_ERR;
      break;
    case CallEnd::MenuFileMissing:
      m += "menu file missing";
      addDetail(m, ": ", detail);
      priority = LOG_ERR;
      break;
    case CallEnd::ChosenFileMissing:
      m += "chosen file missing";
      addDetail(m, ": ", detail);
      priority = LOG_ERR;
      break;
    case CallEnd::RuntimeError:
      m += "runtime error " + std::to_string(code);
      addDetail(m, " (", detail, ")");
      priority = LOG_ERR;
      break;
    case CallEnd::StartupError:
      m += "start-up error " + std::to_string(code);
      addDetail(m, ": ", detail);
      priority = LOG_ERR;
      break;
    case CallEnd::BoardSignal:
      m += "board signal (";
      m += signalName(log.signalNumber);
      m += ')';
      break;
    case CallEnd::Exit: m += "ended with exit code " + std::to_string(code); break;
  }
  writeEntry(priority, m);
}

void callLogLineFailed(std::string_view portName, std::string_view reason) {
  std::string m;
  appendLine(m, portName);
  m += ": line not opened: ";
  appendSafe(m, reason);
  writeEntry(LOG_ERR, m);
}

void resetCallLog() {
  CallLog& log = state();
  if (log.sink == Sink::Syslog) ::closelog();
  log = CallLog();
}
