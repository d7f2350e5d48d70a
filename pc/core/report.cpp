#include "pc/core/report.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/calllog.h"
#include "platform/report.h"

namespace pc {
namespace {

ReportScreen screen;

// One write of the whole line, or nothing. A regular file or a device that
// is no terminal takes it at once; a socket is sent to without waiting; a
// pipe or a terminal is written through a non-blocking descriptor of our
// own on the same file (or, failing that, with O_NONBLOCK set around the
// write), so a reader that takes nothing never holds up the door.
void writeWithoutWaiting(int fd, const std::string& line) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  ssize_t n;
  if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd) != 1)) {
    do n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    return;
  }
  if (S_ISSOCK(st.st_mode)) {
    do n = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return;
  }
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  int own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    do n = ::write(own, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    ::close(own);
    return;
  }
  if (errno == ENXIO) return;  // a FIFO that nobody reads
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  do n = ::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags);
}

}  // namespace

void writeStandardError(std::string_view text) {
  int savedErrno = errno;
  if (screen.flush) screen.flush();
  // A terminal in raw mode (the sysop's, while the door runs) gets CR LF;
  // one that still turns LF into CR LF, and anything else, LF.
  termios t;
  bool raw = ::tcgetattr(2, &t) == 0 && !((t.c_oflag & OPOST) && (t.c_oflag & ONLCR));
  const char* end = raw ? "\r\n" : "\n";
  // A control byte in a path or a setting (a line end, ESC) is written as
  // \xNN, as in the call log: the report stays one line and sends no
  // sequence to a terminal.
  std::string line;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      line += "\\x";
      line += hex[c >> 4];
      line += hex[c & 15];
    } else {
      line += static_cast<char>(c);
    }
  }
  size_t room = MaxReportBytes - std::char_traits<char>::length(end);
  if (line.size() > room) {
    line.resize(room - 3);
    line += "...";
  }
  line += end;
  writeWithoutWaiting(2, line);
  errno = savedErrno;
}

void setReportScreen(ReportScreen s) { screen = s; }

bool standardErrorIsScreen() {
  int fd = screen.descriptor ? screen.descriptor() : 1;
  if (fd < 0) return true;
  struct stat err, out;
  if (::fstat(2, &err) != 0) return true;  // nowhere to write anyway
  if (::fstat(fd, &out) != 0) return false;
  if (S_ISCHR(err.st_mode) && S_ISCHR(out.st_mode)) return err.st_rdev == out.st_rdev;
  return err.st_dev == out.st_dev && err.st_ino == out.st_ino;
}

}  // namespace pc

void reportWarning(std::string_view text) {
  pc::writeStandardError(text);
  callLogWarning(text);
}

void reportErrorReason(std::string_view text) {
  if (!pc::standardErrorIsScreen()) pc::writeStandardError(text);
  callLogWarning(text);
}

void reportShownError(std::string_view text) {
  if (pc::standardErrorIsScreen()) return;
  pc::writeStandardError(text);
}
