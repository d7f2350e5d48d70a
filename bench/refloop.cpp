// Reference programs for the whole-process benchmark: the least a door on
// this machine can do for each figure, run under the same arrangement as the
// door (the caller's line on fd 3, the local console on standard output, a
// pty that the harness drains).
//
//   refloop copy FILE   waits for one byte from the line, then reads FILE
//                       with a buffered reader and writes each line plus
//                       CR LF once to the line and once to the console; then
//                       shuts down its sending side and waits for the line
//                       to close.
//   refloop copy2 FILE  the same, but to the console the line and its CR LF
//                       go in two writes, as a door that flushes its local
//                       screen after the text and again after the line end
//   refloop copy64 FILE the same bytes gathered into writes of 64 KiB to each
//                       (the floor of what grouping output can reach)
//   refloop idle        waits at the 18.2 Hz timer of a PC for a byte on the
//                       line or the keyboard (poll with a 55 ms time-out),
//                       echoing what arrives; ends when the line closes.
//   refloop echo        the same wait without a timer (blocking, no CPU and
//                       no wake-ups while idle): each byte from the line is
//                       echoed at once to the line and the console.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LineFd = 3;

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

// Blocks until the line has a byte; false when it is closed.
bool readLineByte(char& c) {
  for (;;) {
    ssize_t n = ::read(LineFd, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd pfd{LineFd, POLLIN, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
    return false;
  }
}

// How the copy writes: a line at a time, with the console's line end apart
// or not, or gathered into large writes.
enum class Grouping { PerLine, LineEndApart, Large };

// Output to one descriptor, written as the grouping says.
struct Out {
  Out(int f, Grouping gr) : fd(f), g(gr) {}
  int fd;
  Grouping g;
  static constexpr size_t Large = 65536;
  char buf[Large];
  size_t used = 0;
  bool flush() {
    bool ok = writeAll(fd, buf, used);
    used = 0;
    return ok;
  }
  bool line(const char* p, size_t n, bool console) {
    if (g == Grouping::Large) {
      if (used + n > Large && !flush()) return false;
      std::memcpy(buf + used, p, n);
      used += n;
      return true;
    }
    if (console && g == Grouping::LineEndApart) return writeAll(fd, p, n - 2) && writeAll(fd, p + n - 2, 2);
    return writeAll(fd, p, n);
  }
};

int copyFile(const char* path, Grouping grouping) {
  int in = ::open(path, O_RDONLY);
  if (in < 0) {
    std::perror(path);
    return 1;
  }
  char go;
  if (!readLineByte(go)) return 1;

  static Out toLine(LineFd, grouping), toConsole(1, grouping);
  static char buf[65536];
  char line[256];
  size_t len = 0;
  bool cr = false;  // the last byte was a CR: an LF now belongs to it
  auto emit = [&]() {
    line[len++] = '\r';
    line[len++] = '\n';
    bool ok = toLine.line(line, len, false) && toConsole.line(line, len, true);
    len = 0;
    return ok;
  };
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (cr && c == '\n') {
        cr = false;
        continue;
      }
      cr = false;
      if (c == '\r') {
        if (!emit()) return 1;
        cr = true;
      } else if (len < 80) {
        line[len++] = c;
      }
    }
  }
  if (len > 0 && !emit()) return 1;
  if (!toLine.flush() || !toConsole.flush()) return 1;
  ::shutdown(LineFd, SHUT_WR);
  char c;
  while (readLineByte(c)) {
  }
  return 0;
}

int wait(bool ticking) {
  for (;;) {
    pollfd fds[2] = {{LineFd, POLLIN, 0}, {0, POLLIN, 0}};
    int r = ::poll(fds, 2, ticking ? 55 : -1);
    if (r < 0 && errno != EINTR) return 1;
    if (r <= 0) continue;
    char buf[256];
    if (fds[0].revents) {
      ssize_t n = ::read(LineFd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return 0;
      if (n > 0 && (!writeAll(LineFd, buf, static_cast<size_t>(n)) || !writeAll(1, buf, static_cast<size_t>(n))))
        return 1;
    }
    if (fds[1].revents) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return 0;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "copy") == 0) return copyFile(argv[2], Grouping::PerLine);
  if (argc == 3 && std::strcmp(argv[1], "copy2") == 0) return copyFile(argv[2], Grouping::LineEndApart);
  if (argc == 3 && std::strcmp(argv[1], "copy64") == 0) return copyFile(argv[2], Grouping::Large);
  if (argc == 2 && std::strcmp(argv[1], "idle") == 0) return wait(true);
  if (argc == 2 && std::strcmp(argv[1], "echo") == 0) return wait(false);
  std::fprintf(stderr, "usage: refloop copy FILE | copy2 FILE | copy64 FILE | idle | echo\n");
  return 2;
}
