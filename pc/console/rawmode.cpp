#include "pc/console/rawmode.h"

#include <unistd.h>

#include <csignal>

#include "pc/core/signals.h"

namespace pc {
namespace {

int rawFd = -1;
struct termios savedSettings;
volatile sig_atomic_t rawActive = 0;

}  // namespace

void makeRawSettings(termios& t) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool enterRawMode(int fd) {
  struct termios t;
  if (::tcgetattr(fd, &t) != 0) return false;
  savedSettings = t;
  rawFd = fd;
  // No output processing either: the door writes its own CR LF, and a lone
  // LF in a text file moves the sysop's cursor down only, as on the
  // caller's screen.
  makeRawSettings(t);
  t.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
  t.c_lflag |= ISIG;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  rawActive = 1;
  keepTerminalForCrash(fd, savedSettings);
  return true;
}

void restoreTerminal() {
  if (!rawActive) return;
  rawActive = 0;
  forgetTerminalForCrash(rawFd);
  ::tcsetattr(rawFd, TCSANOW, &savedSettings);
}

}  // namespace pc
