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
//   refloop idle        waits at the 18.2 Hz timer of a PC for a byte on the
//                       line or the keyboard (poll with a 55 ms time-out),
//                       echoing what arrives; ends when the line closes.
//   refloop echo        the same wait without a timer: each byte from the
//                       line is echoed at once to the line and the console.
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

int copyFile(const char* path, bool lineEndApart) {
  int in = ::open(path, O_RDONLY);
  if (in < 0) {
    std::perror(path);
    return 1;
  }
  char go;
  if (!readLineByte(go)) return 1;

  static char buf[65536];
  char line[256];
  size_t len = 0;
  bool cr = false;  // the last byte was a CR: an LF now belongs to it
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
        line[len++] = '\r';
        line[len++] = '\n';
        if (!writeAll(LineFd, line, len)) return 1;
        bool ok = lineEndApart ? writeAll(1, line, len - 2) && writeAll(1, "\r\n", 2) : writeAll(1, line, len);
        if (!ok) return 1;
        len = 0;
        cr = true;
      } else if (len < 80) {
        line[len++] = c;
      }
    }
  }
  if (len > 0) {
    line[len++] = '\r';
    line[len++] = '\n';
    if (!writeAll(LineFd, line, len) || !writeAll(1, line, len)) return 1;
  }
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
  if (argc == 3 && std::strcmp(argv[1], "copy") == 0) return copyFile(argv[2], false);
  if (argc == 3 && std::strcmp(argv[1], "copy2") == 0) return copyFile(argv[2], true);
  if (argc == 2 && std::strcmp(argv[1], "idle") == 0) return wait(true);
  if (argc == 2 && std::strcmp(argv[1], "echo") == 0) return wait(false);
  std::fprintf(stderr, "usage: refloop copy FILE | copy2 FILE | idle | echo\n");
  return 2;
}
