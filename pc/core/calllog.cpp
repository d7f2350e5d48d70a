#include "platform/calllog.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/core/report.h"
#include "runtime/appendfile.h"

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
  bool syslogReported = false;
  // For the line a fatal signal's handler writes: set while no handler can
  // run, read only from the handler. The start of the message (the line
  // and the caller), the local time's offset from UTC, and whether the
  // call's end has been logged (or is being logged) already.
  char prefix[600] = {};
  size_t prefixLength = 0;
  long utcOffset = 0;
};

volatile sig_atomic_t endLogged = 0;

CallLog* instance = nullptr;  // used on the way out, never destroyed

CallLog& state() {
  if (!instance) instance = new CallLog();
  return *instance;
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
    pc::writeStandardError("QUELMAR_LOG: cannot open " + log.path + ": " + std::strerror(errno));
  }
  return fd;
}

// The system logger's socket, connected as syslog(3) connects: a datagram
// socket, else a stream one. -1 with errno set when neither connects.
int connectSystemLog() {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, "/dev/log", sizeof "/dev/log");
  int err = 0;
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int s = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    err = errno;
    ::close(s);
    if (err != EPROTOTYPE) break;
  }
  errno = err;
  return -1;
}

// syslog(3) says nothing when no logger listens: every line would be lost
// without a word. The sysop is told once.
void reportUnreachableSyslog(CallLog& log) {
  if (log.syslogReported) return;
  int s = connectSystemLog();
  if (s >= 0) {
    ::close(s);
    return;
  }
  log.syslogReported = true;
  pc::writeStandardError(std::string("QUELMAR_LOG=syslog: the system log cannot be reached (/dev/log: ") +
                         std::strerror(errno) + "); nothing is logged");
}

void setSignalPrefix(CallLog& log);

void openSink(CallLog& log) {
  if (log.sink != Sink::Unread) return;
  log.sink = Sink::None;
  const char* setting = std::getenv("QUELMAR_LOG");
  if (!setting || !*setting) return;
  if (::strcasecmp(setting, "syslog") == 0) {
    ::openlog("quelmar", LOG_PID, LOG_USER);
    log.sink = Sink::Syslog;
    setSignalPrefix(log);
    reportUnreachableSyslog(log);
    return;
  }
  log.path = setting;
  log.sink = Sink::File;
  setSignalPrefix(log);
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
  // A file at its size limit refuses the write (EFBIG) instead of ending
  // the door with SIGXFSZ.
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &saved);
  appendWholeEntry(fd, line.data(), line.size(), locked);
  ::sigaction(SIGXFSZ, &saved, nullptr);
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

// The start of a call's end line: the line and the caller in quotes.
std::string callPrefix(const CallLog& log) {
  std::string m;
  if (log.comPort == 0) m += "local";
  else if (log.comPort >= 1 && log.comPort <= 4) appendLine(m, "COM" + std::to_string(log.comPort));
  else m += "line unknown";
  m += " \"";
  appendSafe(m, log.caller, true);
  m += "\" ";
  return m;
}

// Whole minutes since the door knew the call.
int64_t minutesOfCall(const CallLog& log) {
  return log.started ? (monotonicMicros() - log.startMicros) / 60000000 : 0;
}

void setSignalPrefix(CallLog& log) {
  std::string m = callPrefix(log);
  size_t n = std::min(m.size(), sizeof log.prefix);
  log.prefixLength = 0;  // a handler meanwhile writes no half prefix
  std::memcpy(log.prefix, m.data(), n);
  time_t now = ::time(nullptr);
  struct tm tm;
  if (::localtime_r(&now, &tm)) log.utcOffset = tm.tm_gmtoff;
  log.prefixLength = n;
}

// Text into a fixed buffer, for the signal handler: no allocation, no lock.
struct SafeText {
  char data[1024];
  size_t size = 0;
  void add(const char* s, size_t n) {
    for (size_t i = 0; i < n && size < sizeof data; ++i) data[size++] = s[i];
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  void number(int64_t v, int width = 0, char pad = '0') {
    char digits[24];
    int n = 0;
    uint64_t u = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    do digits[n++] = static_cast<char>('0' + u % 10);
    while ((u /= 10) != 0 && n < 20);
    if (v < 0) add("-", 1);
    for (int i = n; i < width; ++i) add(&pad, 1);
    while (n > 0) add(&digits[--n], 1);
  }
};

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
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
  setSignalPrefix(log);
}

void callLogSignal(int signalNumber) {
  CallLog& log = state();
  if (!log.signalNumber) log.signalNumber = signalNumber;
}

void callLogEnd(CallEnd reason, int code, std::string_view detail) {
  CallLog& log = state();
  if (log.ended) return;
  log.ended = true;
  endLogged = 1;
  openSink(log);
  if (log.sink == Sink::None) return;
  if (reason == CallEnd::CarrierLost && log.signalNumber) reason = CallEnd::BoardSignal;

  std::string m = callPrefix(log);
  m += std::to_string(minutesOfCall(log)) + " min: ";

  int priority = LOG_NOTICE;
  // An end that is an error, with what it concerns after a colon.
  auto error = [&](const std::string& what) {
    m += what;
    addDetail(m, ": ", detail);
    priority = LOG_ERR;
  };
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
    case CallEnd::MenuFileMissing: error("menu file missing"); break;
    case CallEnd::MenuLineTooLong: error("menu file has a line over 1 MiB"); break;
    case CallEnd::ChosenFileMissing: error("chosen file missing"); break;
    case CallEnd::RuntimeError:
      m += "runtime error " + std::to_string(code);
      addDetail(m, " (", detail, ")");
      priority = LOG_ERR;
      break;
    case CallEnd::StartupError: error("start-up error " + std::to_string(code)); break;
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

void callLogWarning(std::string_view text) {
  std::string m = "warning: ";
  appendSafe(m, text);
  writeEntry(LOG_WARNING, m);
}

void callLogFatalSignal(const char* name) {
  if (endLogged) return;
  endLogged = 1;
  if (!instance) return;
  CallLog& log = *instance;
  if ((log.sink != Sink::File && log.sink != Sink::Syslog) || log.prefixLength == 0) return;
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  int64_t local = static_cast<int64_t>(ts.tv_sec) + log.utcOffset;
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs = local - days * 86400;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  SafeText line;
  if (log.sink == Sink::Syslog) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    line.add("<");
    line.number(LOG_USER | LOG_ERR);
    line.add(">");
    line.add(months[(month - 1) % 12]);
    line.add(" ");
    line.number(day, 2, ' ');
  } else {
    line.number(year, 4);
    line.add("-");
    line.number(month, 2);
    line.add("-");
    line.number(day, 2);
  }
  line.add(" ");
  line.number(secs / 3600, 2);
  line.add(":");
  line.number(secs / 60 % 60, 2);
  line.add(":");
  line.number(secs % 60, 2);
  line.add(" quelmar[");
  line.number(::getpid());
  line.add(log.sink == Sink::Syslog ? "]: " : "] ");
  line.add(log.prefix, log.prefixLength);
  line.number(minutesOfCall(log));
  line.add(" min: fatal signal (");
  line.add(name);
  line.add(")");
  if (log.sink == Sink::Syslog) {
    int s = connectSystemLog();
    if (s < 0) return;
    ::send(s, line.data, line.size, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(s);
    return;
  }
  line.add("\n");
  int fd = ::open(log.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                  0666);
  if (fd < 0) return;
  ssize_t n;
  do n = ::write(fd, line.data, line.size);
  while (n < 0 && errno == EINTR);
  ::close(fd);
}

void resetCallLog() {
  endLogged = 0;
  CallLog& log = state();
  if (log.sink == Sink::Syslog) ::closelog();
  log = CallLog();
}
