#include "pc/serial/line_fd.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/console/console.h"
#include "pc/core/pacing.h"
#include "pc/core/report.h"
#include "pc/core/signals.h"
#include "pc/core/trace.h"
#include "pc/serial/telnet.h"
#include "platform/calllog.h"
#include "platform/report.h"

namespace pc {
namespace {

// Between forced checks (after an idle wait), a line looks at its
// descriptor at most every PumpIntervalMicros or every PumpEvery polls, so
// the door's tight polling loops stay cheap.
constexpr unsigned PumpEvery = 256;

}  // namespace

FdLine::FdLine(std::string name, LineWiring wiring)
    : name_(std::move(name)), wiring_(std::move(wiring)) {
  resolveDoor32(wiring_);  // done already when the machine boots
}

FdLine::~FdLine() { restore(); }

void FdLine::fail(const std::string& what, int err) {
  failed_ = true;
  std::string reason = err ? what + ": " + std::strerror(err) : what;
  callLogLineFailed(name_, reason);
  writeStandardError(name_ + ": " + reason);
}

void FdLine::ensureOpen() {
  if (tried_) return;
  tried_ = true;
  if (wiring_.kind == LineWiring::Kind::Invalid || wiring_.kind == LineWiring::Kind::Unwired) {
    fail(wiring_.error, 0);
  } else {
    openConnection();
  }
  if (failed_) {
    restore();
    traceLineGone(name_.c_str(), "not opened");
    markGone();  // reads as a dead modem: no carrier
    return;
  }
  open_ = true;
  if (wiring_.telnet) {
    telnet_ = std::make_unique<TelnetFilter>(tx_);
    telnet_->negotiate();
  }
  boundKernelQueue();
  addIdleSource(this);
  // The closing text reaches the caller before the program ends.
  addExitHandler([this] {
    drain(2000);
    restore();
  });
}

// A device is the line of one door at a time: the UUCP lock first, so a
// line in use is never touched, then the tty in exclusive mode.
bool FdLine::openDevice() {
  const std::string& path = wiring_.path;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    std::string why;
    switch (lock_.take(path, why)) {
      case LineLock::Outcome::Locked: break;
      case LineLock::Outcome::InUse: fail(path + " " + why, 0); return false;
      case LineLock::Outcome::NoLock: {
        static bool told = false;  // once for all ports: it is the same directory
        if (!told)
          reportWarning(name_ + ": no lock file for " + path + " (" + why + "); opened without one");
        told = true;
        break;
      }
    }
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) fail(path + " is in use by another program (opened exclusively)", 0);
    else fail("cannot open " + path, errno);
    return false;
  }
  ownRead_ = readFd_ = writeFd_ = fd;
  if (::isatty(fd)) {
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    makeRaw(fd);
  }
  return true;
}

int FdLine::useDescriptorFd(int fd, int accessMode, bool& socket) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    fail("descriptor " + std::to_string(fd) + " is not open", errno);
    return -1;
  }
  if (S_ISSOCK(st.st_mode)) {
    socket = true;  // sent and received with MSG_DONTWAIT: the board's flags stay
    return fd;
  }
  socket = false;
  // A descriptor of our own on the same file, so non-blocking mode does not
  // leak into the board's descriptor.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  int own = ::open(self.c_str(), accessMode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own >= 0) {
    (accessMode == O_WRONLY ? ownWrite_ : ownRead_) = own;
    return own;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    fail("descriptor " + std::to_string(fd) + " cannot be used", errno);
    return -1;
  }
  flagsFd_ = fd;
  savedFlags_ = flags;
  return fd;
}

// The answer to a key may leave in two writes (its echo before the door
// reads the file the key chose, the rest when it waits), and with Nagle's
// algorithm on, the second would wait for the caller's acknowledgement of
// the first. A board's TCP socket sends without delay while the door runs;
// restore() puts its setting back.
void FdLine::sendWithoutDelay(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0 || on)
    return;  // not TCP, or on already
  on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) noDelayFd_ = fd;
}

bool FdLine::openConnection() {
  switch (wiring_.kind) {
    case LineWiring::Kind::Device: return openDevice();
    case LineWiring::Kind::Descriptor: {
      int fd = useDescriptorFd(wiring_.fd, O_RDWR, readSocket_);
      if (fd < 0) return false;
      readFd_ = writeFd_ = fd;
      writeSocket_ = readSocket_;
      if (writeSocket_) sendWithoutDelay(fd);
      if (ownRead_ >= 0) ownWrite_ = -1;
      if (!readSocket_ && ::isatty(fd)) makeRaw(fd);
      return true;
    }
    case LineWiring::Kind::Stdio: {
      readFd_ = useDescriptorFd(0, O_RDONLY, readSocket_);
      if (readFd_ < 0) return false;
      writeFd_ = useDescriptorFd(1, O_WRONLY, writeSocket_);
      if (writeFd_ < 0) return false;
      if (writeSocket_) sendWithoutDelay(writeFd_);
      if (!readSocket_ && ::isatty(readFd_)) makeRaw(readFd_);
      return true;
    }
    case LineWiring::Kind::Connect: return openConnect();
    case LineWiring::Kind::Listen: return openListen();
    case LineWiring::Kind::Door32:
    case LineWiring::Kind::Unwired:
    case LineWiring::Kind::Invalid: break;
  }
  return false;
}

void FdLine::encode(uint8_t byte) {
  encodePending();
  if (!wiring_.utf8 && !telnet_) tx_.push_back(static_cast<char>(byte));  // byte for byte
  else encodeBlock(reinterpret_cast<const char*>(&byte), 1);
}

// One pass into the queue. A utf8 line's output holds no IAC for telnet to
// double: UTF-8 has no 0xFF byte, and what goes as it is is 7-bit.
void FdLine::encodeBlock(const char* bytes, size_t n) {
  if (wiring_.utf8) toCaller_.translate(reinterpret_cast<const unsigned char*>(bytes), n, tx_);
  else if (telnet_) telnet_->send(reinterpret_cast<const uint8_t*>(bytes), n);
  else tx_.append(bytes, n);
}

bool FdLine::readAvailable() {
  encodePending();  // telnet's answers go out after what the door sent before them
  bool changed = false;
  uint8_t buf[4096];
  std::string data;
  while (!gone()) {
    if (repliesBackedUp()) {
      noticeHangUp();
      break;
    }
    size_t want = std::min(receiveRoom(), sizeof buf);
    if (want == 0) break;
    ssize_t n = readSocket_ ? ::recv(readFd_, buf, want, MSG_DONTWAIT) : ::read(readFd_, buf, want);
    if (n > 0) {
      traceLineBytes(name_.c_str(), TraceDirection::FromCaller, buf, static_cast<size_t>(n));
      changed = true;
      if (telnet_) {
        data.clear();
        telnet_->receive(buf, static_cast<size_t>(n), data);
        received(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      } else {
        received(buf, static_cast<size_t>(n));
      }
      if (static_cast<size_t>(n) < want) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    traceLineGone(name_.c_str(), n == 0 ? "end of file" : std::strerror(errno));
    markGone();  // end of file, a reset, or EIO from a pty whose far side closed
    changed = true;
  }
  return changed;
}

// Called on the door's transmits: once the kernel has refused more, the
// next try waits for a pump, so a door polling a full transmitter makes no
// system call per poll.
// While the caller's bytes wait unread, a caller who hangs up is still seen:
// the end of the stream or a reset shows to a look that takes nothing.
void FdLine::noticeHangUp() {
  char b;
  ssize_t n = readSocket_ ? ::recv(readFd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) : -1;
  if (n == 0 || (n < 0 && readSocket_ && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    markGone();
    return;
  }
  pollfd p{readFd_, 0, 0};
  if (!readSocket_ && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) markGone();
}

void FdLine::flushTransmit() {
  if (!writeBlocked_) writeQueued();
}

bool FdLine::writeQueued() {
  encodePending();
  writeBlocked_ = false;
  if (!open_ || tx_.empty()) return true;
  size_t room = std::min(tx_.size(), kernelRoom());
  size_t done = 0;
  while (done < room && !gone()) {
    const char* p = tx_.data() + done;
    size_t left = room - done;
    ssize_t n = writeSocket_ ? ::send(writeFd_, p, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(writeFd_, p, left);
    if (n > 0) {
      traceLineBytes(name_.c_str(), TraceDirection::ToCaller, p, static_cast<size_t>(n));
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    traceLineGone(name_.c_str(), std::strerror(errno));
    markGone();  // EPIPE, ECONNRESET, EIO: the caller has gone
  }
  tx_.erase(0, done);
  if (gone()) tx_.clear();
  writeBlocked_ = !tx_.empty();
  // A listing writes without waiting: the caller's key is looked for with
  // every write, so it stops the text within the bytes in flight.
  if (done > 0 && readAvailable()) noteActivity();
  return tx_.empty();
}

bool FdLine::pump() {
  if (!open_ || gone()) return false;
  encodePending();
  int64_t now = monotonicMicros();
  if (!forceIo_ && ++quietPumps_ < PumpEvery && now - lastIoMicros_ < PumpIntervalMicros) {
    // Between looks at the input, what is queued still goes out with the
    // pump: the console's copy is written in the same pump, after it.
    size_t queued = tx_.size();
    if (queued > 0) writeQueued();
    return tx_.size() != queued;
  }
  forceIo_ = false;
  quietPumps_ = 0;
  lastIoMicros_ = now;
  size_t queued = tx_.size();
  bool dcd = dcd_, cts = cts_;
  bool changed = readAvailable();
  if (!tx_.empty()) writeQueued();
  if (hasModemLines_ && !gone()) refreshModemStatus();
  return changed || tx_.size() != queued || dcd != dcd_ || cts != cts_ || gone();
}

void FdLine::beforeWait() {
  encodePending();
  if (!tx_.empty()) writeQueued();
}

void FdLine::addPollFds(std::vector<pollfd>& fds) {
  forceIo_ = true;  // look at the descriptors right after the wait
  if (!open_ || gone()) return;
  encodePending();
  short in = receiveRoom() && !repliesBackedUp() ? POLLIN : 0;
  short out = tx_.empty() ? 0 : POLLOUT;
  if (readFd_ == writeFd_) {
    if (in | out) fds.push_back(pollfd{readFd_, static_cast<short>(in | out), 0});
    return;
  }
  if (in) fds.push_back(pollfd{readFd_, POLLIN, 0});
  if (out) fds.push_back(pollfd{writeFd_, POLLOUT, 0});
}

namespace {

// Bits per second of a termios speed (38400 for one not listed).
unsigned bitsPerSecond(speed_t s) {
  switch (s) {
    case B300: return 300;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 38400;
  }
}

}  // namespace

// A socket would hold megabytes for a caller who reads slower than the door
// writes (its buffer grows to the connection's speed), and a serial device
// seconds of text: either would keep a listing going long after the caller
// asked it to stop. A TCP socket is measured by its unsent bytes (which a
// poll then reports in step, TCP_NOTSENT_LOWAT); a local socket gets a
// small send buffer, which holds what its reader has not read; a tty is
// measured by its output queue (a pty reports none: its kernel buffer is
// small of itself).
void FdLine::boundKernelQueue() {
  if (ttyFd_ >= 0) {
    termios t;
    unsigned bps = ::tcgetattr(ttyFd_, &t) == 0 ? bitsPerSecond(::cfgetospeed(&t)) : 38400;
    size_t share = std::max<size_t>(TtyQueueMinimum, bps / 10 / 4);
    backlog_ = Backlog::Tty;
    kernelBudget_ = share;
    setTransmitCapacity(std::min(share, DefaultTransmitCapacity));
    return;
  }
  if (!writeSocket_) return;
  int lowat = 0;
  socklen_t len = sizeof lowat;
  if (::getsockopt(writeFd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, &len) == 0) {
    int want = static_cast<int>(KernelQueueBytes);
    if (::setsockopt(writeFd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &want, sizeof want) == 0) {
      lowatFd_ = writeFd_;
      savedLowat_ = lowat;
    }
    backlog_ = Backlog::TcpUnsent;
    kernelBudget_ = KernelQueueBytes;
  }
}

size_t FdLine::kernelRoom() {
  if (backlog_ == Backlog::None) return SIZE_MAX;
  int queued = 0;
  if (::ioctl(writeFd_, backlog_ == Backlog::TcpUnsent ? SIOCOUTQNSD : TIOCOUTQ, &queued) != 0)
    return SIZE_MAX;
  size_t q = queued > 0 ? static_cast<size_t>(queued) : 0;
  return q >= kernelBudget_ ? 0 : kernelBudget_ - q;
}

void FdLine::drain(int maxMillis) {
  if (!open_) return;
  int64_t now = monotonicMicros();
  int64_t deadline = now + static_cast<int64_t>(maxMillis) * 1000;
  size_t queued = tx_.size() + 1;
  int64_t progressDeadline = deadline;
  for (;;) {
    writeQueued();
    if (tx_.empty() || gone()) return;
    now = monotonicMicros();
    if (tx_.size() < queued) {
      queued = tx_.size();
      progressDeadline = now + StalledDrainMicros;
    }
    // A socket or pipe takes bytes as fast as the caller reads them: one
    // that takes none for a while has a caller who stopped reading (the
    // stall that may have ended the call), and is not waited for. A serial
    // line drains at its own speed and gets the whole time.
    int64_t until = ttyFd_ >= 0 ? deadline : std::min(deadline, progressDeadline);
    int64_t left = until - now;
    if (left <= 0) return;
    pollfd p{writeFd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>((left + 999) / 1000));
  }
}

void FdLine::restore() {
  if (ttyFd_ >= 0) {
    forgetTerminalForCrash(ttyFd_);
    ::tcsetattr(ttyFd_, TCSANOW, &savedTermios_);
    ttyFd_ = -1;
  }
  if (flagsFd_ >= 0) {
    ::fcntl(flagsFd_, F_SETFL, savedFlags_);
    flagsFd_ = -1;
  }
  if (noDelayFd_ >= 0) {
    int off = 0;
    ::setsockopt(noDelayFd_, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
    noDelayFd_ = -1;
  }
  if (lowatFd_ >= 0) {
    ::setsockopt(lowatFd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &savedLowat_, sizeof savedLowat_);
    lowatFd_ = -1;
  }
  backlog_ = Backlog::None;
  bool ownSocket =
      wiring_.kind == LineWiring::Kind::Connect || wiring_.kind == LineWiring::Kind::Listen;
  if (ownSocket && ownRead_ >= 0 && !gone()) {
    // Send the end of the stream after the data, and read what the caller
    // still sent, so closing does not reset the connection before the
    // caller has read the last screen.
    ::shutdown(ownRead_, SHUT_WR);
    char sink[1024];
    for (int i = 0; i < 64 && ::recv(ownRead_, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
  }
  if (exclusive_ && ownRead_ >= 0) ::ioctl(ownRead_, TIOCNXCL);  // a pty outlives our descriptor
  exclusive_ = false;
  if (ownWrite_ >= 0 && ownWrite_ != ownRead_) ::close(ownWrite_);
  if (ownRead_ >= 0) ::close(ownRead_);
  ownRead_ = ownWrite_ = -1;
  lock_.release();
  if (open_) {
    removeIdleSource(this);
    open_ = false;
  }
}

}  // namespace pc
