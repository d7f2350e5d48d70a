/*
 * Connects a line of the machine to a descriptor: a device, an inherited descriptor, standard
 * input and output, or a TCP connection made or accepted here. parseLineWiring turns the setting
 * into a LineWiring, and ensureOpen acts on it a single time. After that pump moves the bytes:
 * input passes through the optional Telnet filter to received, while encode queues output in tx_
 * for flushTransmit. Losing the far side goes through markGone, which stops further transfers.
 * restore puts back terminal settings and closes what the line opened itself.
 */
#include "pc/line_fd.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/console_cp437.h"
#include "pc/signals.h"
#include "pc/telnet.h"

namespace pc {
namespace {

// Between forced checks (after an idle wait), a line looks at its
// descriptor at most every PumpInterval microseconds or every PumpEvery
// polls, so the door's tight polling loops stay cheap.
constexpr int64_t PumpIntervalMicros = 1000;
constexpr unsigned PumpEvery = 256;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool parseNumber(std::string_view s, int& out, int max) {
  // Nine digits at most keep v below 1,000,000,000, so the sum cannot overflow an int. Signs and
  // spaces are refused, and out keeps its old value on failure.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

// "HOST:PORT", "[v6]:PORT"; with hostOptional also "PORT".
bool splitHostPort(std::string_view s, bool hostOptional, std::string& host, std::string& port) {
  // The last colon splits, because an IPv6 address has colons of its own: "[::1]:23" gives "[::1]"
  // and "23", and the brackets then come off since getaddrinfo wants the bare address.
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) {
    if (!hostOptional) return false;
    host.clear();
    port = std::string(s);
  } else {
    std::string_view h = s.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    host = std::string(h);
    port = std::string(s.substr(colon + 1));
    if (host.empty() && !hostOptional) return false;
  }
  return !port.empty();
}

}  // namespace

// The first part between commas names the target and the rest are options, applied from left to
// right. "tcp:host:23,raw,irq=5" turns Telnet on for the target, then off again, and sets irq to
// 5. Errors come back as kind Invalid with a text, which ensureOpen reports later.
LineWiring parseLineWiring(std::string_view text) {
  LineWiring s;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // Even an empty text yields one empty part, so parts[0] exists and ends in "no line given".
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string_view target = parts[0];
  auto invalid = [&](std::string why) {
    s.kind = LineWiring::Kind::Invalid;
    s.error = std::move(why);
    return s;
  };
  if (target == "stdio") {
    s.kind = LineWiring::Kind::Stdio;
  } else if (startsWith(target, "fd:")) {
    s.kind = LineWiring::Kind::Descriptor;
    if (!parseNumber(target.substr(3), s.fd, 1 << 20)) return invalid("bad descriptor number in \"" + std::string(target) + "\"");
  } else if (startsWith(target, "tcp:")) {
    s.kind = LineWiring::Kind::Connect;
    s.telnet = true;
    if (!splitHostPort(target.substr(4), false, s.host, s.port)) return invalid("expected tcp:HOST:PORT, got \"" + std::string(target) + "\"");
  } else if (startsWith(target, "listen:")) {
    s.kind = LineWiring::Kind::Listen;
    s.telnet = true;
    if (!splitHostPort(target.substr(7), true, s.host, s.port)) return invalid("expected listen:[HOST:]PORT, got \"" + std::string(target) + "\"");
  } else if (!target.empty()) {
    // Whatever matches no known form is taken as a device path. Whether it exists shows when
    // openConnection opens it.
    s.kind = LineWiring::Kind::Device;
    s.path = std::string(target);
  } else {
    return invalid("no line given");
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view o = parts[i];
    if (o == "telnet") {
      s.telnet = true;
    } else if (o == "raw") {
      s.telnet = false;
    } else if (o == "utf8") {
      s.utf8 = true;
    } else if (startsWith(o, "irq=")) {
      if (!parseNumber(o.substr(4), s.irq, 15)) return invalid("irq must be 0 to 15, got \"" + std::string(o) + "\"");
    } else {
      return invalid("unknown option \"" + std::string(o) + "\"");
    }
  }
  return s;
}

FdLine::FdLine(std::string name, LineWiring wiring) : name_(std::move(name)), wiring_(std::move(wiring)) {}

FdLine::~FdLine() { restore(); }

namespace {
// The sysop's terminal is in raw mode (no output processing) while the door
// runs, so a report on it ends its line with CR LF; a log file gets LF.
const char* reportLineEnd() { return ::isatty(2) == 1 ? "\r\n" : "\n"; }
}  // namespace

// err is an errno value, or 0 when what says it all. It is passed in by value because the calls
// made while reporting may change errno.
void FdLine::fail(const std::string& what, int err) {
  failed_ = true;
  if (err)
    std::fprintf(stderr, "%s: %s: %s%s", name_.c_str(), what.c_str(), std::strerror(err),
                 reportLineEnd());
  else
    std::fprintf(stderr, "%s: %s%s", name_.c_str(), what.c_str(), reportLineEnd());
}

void FdLine::ensureOpen() {
  if (tried_) return;
  // Set before the attempt, so a failed open is not tried again on later calls.
  tried_ = true;
  if (wiring_.kind == LineWiring::Kind::Invalid) {
    fail(wiring_.error, 0);
  } else {
    openConnection();
  }
  if (failed_) {
    // A failure can come halfway, for instance with standard input set up but output unusable, so
    // what was already changed or opened is undone.
    restore();
    markGone();  // reads as a dead modem: no carrier
    return;
  }
  open_ = true;
  if (wiring_.telnet) {
    // The filter writes into tx_, so the opening negotiation queues ahead of any text the door
    // sends.
    telnet_ = std::make_unique<TelnetFilter>(tx_);
    telnet_->negotiate();
  }
  addIdleSource(this);
  // The closing text reaches the caller before the program ends.
  addExitHandler([this] {
    // drain must come first: restore clears open_, and drain does nothing on a line that is not
    // open. Two seconds bound the wait for a caller who no longer reads.
    drain(2000);
    restore();
  });
}

// Finds a way to use an inherited descriptor without blocking. Returns the descriptor to use,
// which may be a new one, or -1 after reporting the failure.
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
  // Opening through /proc makes a new open file description with its own status flags; dup would
  // share them with the original.
  int own = ::open(self.c_str(), accessMode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A write-only descriptor is kept in ownWrite_; a read-only or read-write one goes to ownRead_,
  // so restore closes it once.
  if (own >= 0) {
    (accessMode == O_WRONLY ? ownWrite_ : ownRead_) = own;
    return own;
  }
  // Where the file cannot be opened again, non-blocking mode has to go on the inherited descriptor
  // itself.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    fail("descriptor " + std::to_string(fd) + " cannot be used", errno);
    return -1;
  }
  flagsFd_ = fd;
  savedFlags_ = flags;
  return fd;
}

void FdLine::makeRaw(int fd) {
  termios t;
  // With no settings to read there is nothing to put back, so ttyFd_ stays -1 and restore leaves
  // the terminal alone.
  if (::tcgetattr(fd, &t) != 0) return;
  savedTermios_ = t;
  ttyFd_ = fd;
  // Raw bytes both ways; speed, character size, parity and stop bits stay
  // as the board set them.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CREAD | CLOCAL;  // the carrier is read through the modem lines
  // With VMIN at 0 an empty read could return 0, which readAvailable takes for end of file.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) == 0) keepTerminalForCrash(fd, savedTermios_);
  int bits = 0;
  // Terminals without modem lines, such as a pty, refuse this call. hasModemLines_ then stays
  // false and carrier is not watched.
  if (::ioctl(fd, TIOCMGET, &bits) == 0) {
    hasModemLines_ = true;
    dcd_ = (bits & TIOCM_CAR) != 0;
    cts_ = (bits & TIOCM_CTS) != 0;
  }
}

bool FdLine::openConnection() {
  switch (wiring_.kind) {
    case LineWiring::Kind::Device: {
      // O_NONBLOCK also keeps the open from waiting for carrier, and O_NOCTTY keeps the port from
      // becoming the controlling terminal.
      int fd = ::open(wiring_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        fail("cannot open " + wiring_.path, errno);
        return false;
      }
      // One descriptor serves both directions, and ownRead_ alone marks it for closing.
      ownRead_ = readFd_ = writeFd_ = fd;
      if (::isatty(fd)) makeRaw(fd);
      return true;
    }
    case LineWiring::Kind::Descriptor: {
      int fd = useDescriptorFd(wiring_.fd, O_RDWR, readSocket_);
      if (fd < 0) return false;
      readFd_ = writeFd_ = fd;
      writeSocket_ = readSocket_;
      if (ownRead_ >= 0) ownWrite_ = -1;
      if (!readSocket_ && ::isatty(fd)) makeRaw(fd);
      return true;
    }
    case LineWiring::Kind::Stdio: {
      // Input and output may be different kinds of file, such as a socket and a pipe, so each side
      // gets its own socket flag.
      readFd_ = useDescriptorFd(0, O_RDONLY, readSocket_);
      if (readFd_ < 0) return false;
      writeFd_ = useDescriptorFd(1, O_WRONLY, writeSocket_);
      if (writeFd_ < 0) return false;
      if (!readSocket_ && ::isatty(readFd_)) makeRaw(readFd_);
      return true;
    }
    case LineWiring::Kind::Connect:
      return openConnect();
    case LineWiring::Kind::Listen:
      return openListen();
    case LineWiring::Kind::Invalid:
      break;
  }
  return false;
}

namespace {

void socketReady(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // Without TCP_NODELAY, short writes such as echoed keys could be held back until earlier data is
  // acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string addressText(const sockaddr* a) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  socklen_t len = a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // The numeric flags avoid a name lookup. An IPv6 address gets brackets so its colons stay apart
  // from the port, as in "[::1]:2323".
  if (::getnameinfo(a, len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return "?";
  return a->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

}  // namespace

bool FdLine::openConnect() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(wiring_.host.c_str(), wiring_.port.c_str(), &hints, &list);
  if (rc != 0) {
    fail("cannot resolve " + wiring_.host + ": " + ::gai_strerror(rc), 0);
    return false;
  }
  int err = 0;
  // Addresses are tried in the order the resolver gave until one connects; err keeps the reason of
  // the latest failure for the report.
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ::freeaddrinfo(list);
      // Non-blocking mode comes after connect, which would otherwise return EINPROGRESS and be
      // counted as a failure.
      socketReady(fd);
      ownRead_ = readFd_ = writeFd_ = fd;
      readSocket_ = writeSocket_ = true;
      return true;
    }
    err = errno;
    ::close(fd);
  }
  ::freeaddrinfo(list);
  fail("cannot connect to " + wiring_.host + ":" + wiring_.port, err);
  return false;
}

bool FdLine::openListen() {
  // Without a host the line listens on the loopback address, so callers from other machines need a
  // host written in the setting.
  std::string host = wiring_.host.empty() ? "127.0.0.1" : wiring_.host;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), wiring_.port.c_str(), &hints, &list);
  if (rc != 0) {
    fail("cannot resolve " + host + ": " + ::gai_strerror(rc), 0);
    return false;
  }
  int fd = ::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
  int one = 1;
  // Lets a restarted program bind the port again while connections of the previous run are still
  // in TIME_WAIT.
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, list->ai_addr, list->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
    // Saved at once, since close and freeaddrinfo may overwrite errno.
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::freeaddrinfo(list);
    fail("cannot listen on " + host + ":" + wiring_.port, err);
    return false;
  }
  ::freeaddrinfo(list);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  std::fprintf(stderr, "%s: waiting for a caller on %s%s", name_.c_str(),
               addressText(reinterpret_cast<sockaddr*>(&bound)).c_str(), reportLineEnd());
  // Wait for one caller, still acting on a hang-up signal meanwhile.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit brings the loop back to checkSignals about ten times a second even if
    // nobody calls.
    int n = ::poll(&p, 1, 100);
    checkSignals();
    if (gone()) {
      ::close(fd);
      failed_ = true;
      return false;
    }
    if (n <= 0) continue;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // A caller who leaves before being accepted, or an interrupted call, is no failure; the wait
      // goes on.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      int err = errno;
      ::close(fd);
      fail("cannot accept a caller", err);
      return false;
    }
    ::close(fd);
    // The listening socket is closed by now, so one run serves one caller.
    socketReady(c);
    ownRead_ = readFd_ = writeFd_ = c;
    readSocket_ = writeSocket_ = true;
    return true;
  }
}

// Queues one byte from the door, turned into UTF-8 if asked and then passed through Telnet if in
// use. With utf8, 0x82 becomes U+00E9 and goes out as the two bytes C3 A9. Nothing is sent here;
// pump or drain does that.
void FdLine::encode(uint8_t byte) {
  if (!telnet_ && (!wiring_.utf8 || byte < 0x80)) {
    tx_.push_back(static_cast<char>(byte));  // the common case, byte for byte
    return;
  }
  std::string utf;
  const uint8_t* p = &byte;
  size_t n = 1;
  if (wiring_.utf8 && byte >= 0x80) {
    appendUtf8(utf, cp437ToUnicode(byte));
    p = reinterpret_cast<const uint8_t*>(utf.data());
    n = utf.size();
  }
  if (telnet_)
    telnet_->send(p, n);
  else
    tx_.append(reinterpret_cast<const char*>(p), n);
}

bool FdLine::readAvailable() {
  bool changed = false;
  uint8_t buf[4096];
  std::string data;
  while (!gone()) {
    if (repliesBackedUp()) break;
    // Reading no more than there is room for leaves the rest in the system's buffer, so no byte is
    // dropped and the sender is slowed down.
    size_t want = std::min(receiveRoom(), sizeof buf);
    // A read of zero bytes returns 0 and would be mistaken for end of file below.
    if (want == 0) break;
    ssize_t n = readSocket_ ? ::recv(readFd_, buf, want, MSG_DONTWAIT) : ::read(readFd_, buf, want);
    if (n > 0) {
      changed = true;
      if (telnet_) {
        data.clear();
        telnet_->receive(buf, static_cast<size_t>(n), data);
        received(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      } else {
        received(buf, static_cast<size_t>(n));
      }
      // A short read means the descriptor is empty for now, which saves a call that would end in
      // EAGAIN.
      if (static_cast<size_t>(n) < want) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    markGone();  // end of file, a reset, or EIO from a pty whose far side closed
    changed = true;
  }
  return changed;
}

void FdLine::flushTransmit() {
  if (!open_) return;
  size_t done = 0;
  while (done < tx_.size() && !gone()) {
    const char* p = tx_.data() + done;
    size_t left = tx_.size() - done;
    // MSG_NOSIGNAL turns a write to a closed socket into EPIPE instead of a SIGPIPE that could end
    // the program.
    ssize_t n = writeSocket_ ? ::send(writeFd_, p, left, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(writeFd_, p, left);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    markGone();  // EPIPE, ECONNRESET, EIO: the caller has gone
  }
  // Sent bytes leave the queue in one step after the loop, so a partial write keeps its remainder
  // in order for next time.
  tx_.erase(0, done);
  if (gone()) tx_.clear();
}

void FdLine::refreshModemStatus() {
  int bits = 0;
  if (::ioctl(ttyFd_, TIOCMGET, &bits) != 0) {
    markGone();  // the device went away
    return;
  }
  bool dcd = (bits & TIOCM_CAR) != 0;
  // Only a fall from on to off counts as a hang-up; a port opened without carrier stays usable
  // until carrier has come and gone.
  if (dcd_ && !dcd) markGone();  // the modem lost the caller
  dcd_ = dcd;
  cts_ = (bits & TIOCM_CTS) != 0;
}

bool FdLine::pump() {
  if (!open_ || gone()) return false;
  int64_t now = monotonicMicros();
  // A call is skipped only while both limits hold. The 10th call 300 microseconds after the last
  // look returns here; the 256th goes on whatever the clock says, and so does a call made after
  // 1000 microseconds.
  if (!forceIo_ && ++quietPumps_ < PumpEvery && now - lastIoMicros_ < PumpIntervalMicros) return false;
  forceIo_ = false;
  quietPumps_ = 0;
  lastIoMicros_ = now;
  size_t queued = tx_.size();
  bool dcd = dcd_, cts = cts_;
  bool changed = readAvailable();
  // Sending after reading lets Telnet replies caused by the input go out in the same pump.
  if (!tx_.empty()) flushTransmit();
  if (hasModemLines_ && !gone()) refreshModemStatus();
  return changed || tx_.size() != queued || dcd != dcd_ || cts != cts_ || gone();
}

void FdLine::addPollFds(std::vector<pollfd>& fds) {
  forceIo_ = true;  // look at the descriptors right after the wait
  if (!open_ || gone()) return;
  // With no room for input, POLLIN is left out; otherwise waiting data would end the wait at once,
  // again and again, without being read.
  short in = receiveRoom() && !repliesBackedUp() ? POLLIN : 0;
  short out = tx_.empty() ? 0 : POLLOUT;
  if (readFd_ == writeFd_) {
    if (in | out) fds.push_back(pollfd{readFd_, static_cast<short>(in | out), 0});
    return;
  }
  if (in) fds.push_back(pollfd{readFd_, POLLIN, 0});
  if (out) fds.push_back(pollfd{writeFd_, POLLOUT, 0});
}

// Makes one attempt to send what is queued, then shuts sockets down in both directions. The
// descriptors stay open until restore, and a line that is no socket is just marked gone.
void FdLine::hangUpConnection() {
  flushTransmit();
  if (writeSocket_) ::shutdown(writeFd_, SHUT_RDWR);
  if (readSocket_ && readFd_ != writeFd_) ::shutdown(readFd_, SHUT_RDWR);
  markGone();
}

void FdLine::setModemControl(bool dtr, bool rts) {
  bool dtrFell = dtr_ && !dtr;
  // The new states are stored even before the line opens, so later calls compare against what the
  // door last asked for.
  bool changed = dtr != dtr_ || rts != rts_;
  dtr_ = dtr;
  rts_ = rts;
  // A port that was never used has nothing to hang up.
  if (!open_ || !changed) return;
  if (hasModemLines_) {
    int bits = 0;
    if (::ioctl(ttyFd_, TIOCMGET, &bits) == 0) {
      // Starts from the bits just read, so lines other than DTR and RTS keep their state.
      bits = dtr ? bits | TIOCM_DTR : bits & ~TIOCM_DTR;
      bits = rts ? bits | TIOCM_RTS : bits & ~TIOCM_RTS;
      ::ioctl(ttyFd_, TIOCMSET, &bits);
    }
    return;
  }
  // Without modem lines, dropping DTR is how the door hangs up, so the connection ends here. RTS
  // has no effect on such a line.
  if (dtrFell && !gone()) hangUpConnection();
}

void FdLine::drain(int maxMillis) {
  if (!open_) return;
  int64_t deadline = monotonicMicros() + static_cast<int64_t>(maxMillis) * 1000;
  for (;;) {
    flushTransmit();
    if (tx_.empty() || gone()) return;
    int64_t left = deadline - monotonicMicros();
    if (left <= 0) return;
    pollfd p{writeFd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>((left + 999) / 1000));
  }
}

// Undoes the setup and may run more than once, from the exit handler and again from the
// destructor: what is finished is marked with -1 or false. The terminal comes first, because its
// settings need a descriptor that is still open.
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
  bool ownSocket = wiring_.kind == LineWiring::Kind::Connect || wiring_.kind == LineWiring::Kind::Listen;
  if (ownSocket && ownRead_ >= 0 && !gone()) {
    // Send the end of the stream after the data, and read what the caller
    // still sent, so closing does not reset the connection before the
    // caller has read the last screen.
    ::shutdown(ownRead_, SHUT_WR);
    char sink[1024];
    // At most 64 reads of 1024 bytes, none of them waiting, so a caller who keeps sending cannot
    // hold up the exit.
    for (int i = 0; i < 64 && ::recv(ownRead_, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
  }
  // The comparison keeps a shared descriptor from being closed twice.
  if (ownWrite_ >= 0 && ownWrite_ != ownRead_) ::close(ownWrite_);
  if (ownRead_ >= 0) ::close(ownRead_);
  ownRead_ = ownWrite_ = -1;
  // Only a line that opened was registered as an idle source, so only such a line is removed.
  if (open_) {
    removeIdleSource(this);
    open_ = false;
  }
}

}  // namespace pc
