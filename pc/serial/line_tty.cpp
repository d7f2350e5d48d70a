// Tty lines: a serial device or pty in raw mode, and its modem control
// lines (DTR and RTS out, DCD and CTS in). A line without modem lines hangs
// up by closing its connection when DTR falls.
#include <sys/ioctl.h>
#include <termios.h>

#include "pc/console/rawmode.h"
#include "pc/core/signals.h"
#include "pc/core/trace.h"
#include "pc/serial/line_fd.h"

namespace pc {

void FdLine::makeRaw(int fd) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return;
  savedTermios_ = t;
  ttyFd_ = fd;
  // Raw bytes both ways, no signal keys and no restart on any character;
  // speed, character size, parity and stop bits stay as the board set them.
  makeRawSettings(t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXANY);
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  t.c_cflag |= CREAD | CLOCAL;  // the carrier is read through the modem lines
  if (::tcsetattr(fd, TCSANOW, &t) == 0) keepTerminalForCrash(fd, savedTermios_);
  int bits = 0;
  if (readModemLines(bits)) {
    hasModemLines_ = true;
    dcd_ = (bits & TIOCM_CAR) != 0;
    cts_ = (bits & TIOCM_CTS) != 0;
    // The UART's modem control as it stands now: the door set it before
    // the line opened (the line opens on first use).
    applyModemControl();
  }
}

bool FdLine::readModemLines(int& bits) { return ::ioctl(ttyFd_, TIOCMGET, &bits) == 0; }

void FdLine::writeModemLines(int bits) { ::ioctl(ttyFd_, TIOCMSET, &bits); }

void FdLine::applyModemControl() {
  int bits = 0;
  if (!readModemLines(bits)) return;
  bits = dtr_ ? bits | TIOCM_DTR : bits & ~TIOCM_DTR;
  bits = rts_ ? bits | TIOCM_RTS : bits & ~TIOCM_RTS;
  writeModemLines(bits);
}

void FdLine::refreshModemStatus() {
  int bits = 0;
  if (!readModemLines(bits)) {
    traceLineGone(name_.c_str(), "the device went away");
    markGone();  // the device went away
    return;
  }
  bool dcd = (bits & TIOCM_CAR) != 0;
  if (dcd_ && !dcd) {
    traceLineGone(name_.c_str(), "carrier dropped (DCD)");
    markGone();  // the modem lost the caller
  }
  dcd_ = dcd;
  cts_ = (bits & TIOCM_CTS) != 0;
}

void FdLine::setModemControl(bool dtr, bool rts) {
  bool dtrFell = dtr_ && !dtr;
  bool changed = dtr != dtr_ || rts != rts_;
  dtr_ = dtr;
  rts_ = rts;
  // A port that was never used has nothing to hang up; it gets the
  // setting when it opens.
  if (!open_ || !changed) return;
  if (hasModemLines_) {
    applyModemControl();
    return;
  }
  if (dtrFell && !gone()) hangUpConnection();
}

}  // namespace pc
