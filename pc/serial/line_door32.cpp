// DOOR32.SYS as a wiring: boards of today write the connection type on line
// 1 and the caller's handle on line 2 (on Linux, an inherited descriptor).
// The rest of the file is the board's business; the door takes its caller's
// details from the drop-file switch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/serial/line_wiring.h"
#include "runtime/dospath.h"

namespace pc {
namespace {

constexpr size_t ReadLimit = 512;  // lines 1 and 2 are a few bytes each
constexpr size_t ShownLimit = 20;

// Line n (from 1) without its line end and surrounding blanks.
std::string_view lineOf(std::string_view text, int n) {
  for (int i = 1; i < n; ++i) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return {};
    text.remove_prefix(lf + 1);
  }
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// A line of the file as a report shows it: short, printable ASCII only.
std::string shown(std::string_view line) {
  std::string out = "\"";
  for (size_t i = 0; i < line.size() && i < ShownLimit; ++i)
    out += line[i] >= 0x20 && line[i] < 0x7F ? line[i] : '?';
  if (line.size() > ShownLimit) out += "...";
  return out + "\"";
}

bool number(std::string_view s, int& out) {
  if (s.empty() || s.size() > 7) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// The file's first bytes; a FIFO or device gives what it holds now.
bool readHead(const std::string& path, std::string& text, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  char buf[ReadLimit];
  while (text.size() < ReadLimit) {
    ssize_t n = ::read(fd, buf, ReadLimit - text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      err = errno;
      ::close(fd);
      return false;
    }
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

void resolveDoor32(LineWiring& w) {
  if (w.kind != LineWiring::Kind::Door32) return;
  std::string path = hostPath(w.path);
  auto invalid = [&](const std::string& why) {
    w.kind = LineWiring::Kind::Invalid;
    w.error = "door32.sys " + path + ": " + why;
  };
  std::string text;
  int err = 0;
  if (!readHead(path, text, err))
    return invalid(std::string("cannot be read: ") + std::strerror(err));
  std::string_view type = lineOf(text, 1);
  if (type != "0" && type != "1" && type != "2")
    return invalid("line 1 must be the connection type 0, 1 or 2, not " + shown(type));
  if (type == "0") {
    // A local call: nothing behind the port, which a local door never uses.
    w.kind = LineWiring::Kind::Unwired;
    w.error = "door32.sys " + path + " names a local call (type 0): nothing is wired";
    return;
  }
  std::string_view handle = lineOf(text, 2);
  int fd = -1;
  if (!number(handle, fd))
    return invalid("line 2 must be the caller's descriptor, not " + shown(handle));
  struct stat st;
  if (::fstat(fd, &st) != 0) return invalid("descriptor " + std::to_string(fd) + " is not open");
  if (!S_ISSOCK(st.st_mode) && ::isatty(fd) != 1)
    return invalid("descriptor " + std::to_string(fd) + " is neither a socket nor a tty");
  w.kind = LineWiring::Kind::Descriptor;
  w.fd = fd;
  if (!w.telnetGiven) w.telnet = type == "2";
}

}  // namespace pc
