// Socket lines: a TCP connection out, or one caller accepted on a
// listening socket.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pc/console/console.h"
#include "pc/core/report.h"
#include "pc/core/signals.h"
#include "pc/core/trace.h"
#include "pc/serial/line_fd.h"

namespace pc {

namespace {

void socketReady(int fd) {
  // The descriptor's other flags are read first and kept. Callers do this after connect() or
  // accept4(), so the connecting itself still blocks.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // Without this the kernel may hold back small writes to join them, which would delay single
  // characters.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string addressText(const sockaddr* a) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  socklen_t len = a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(a, len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return a->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                  : std::string(host) + ":" + port;
}

// An address as written (127.0.0.1, ::1) is taken as it stands, without the
// system's name services: a statically linked door then needs none of the
// system's libraries for it. A name is looked up as usual.
int resolve(const std::string& host, const std::string& port, addrinfo hints, addrinfo** list) {
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &numeric, list);
  // EAI_NONAME here means that the host is not a numeric address, so only then is a lookup made.
  // On 0 the caller owns the list and must free it.
  if (rc != EAI_NONAME) return rc;
  return ::getaddrinfo(host.c_str(), port.c_str(), &hints, list);
}

}  // namespace

// Tries the host's addresses in the order they were resolved and keeps the first that connects.
// Each connect() blocks until it succeeds or fails.
bool FdLine::openConnect() {
  addrinfo hints{};
  // The address family stays unspecified, so IPv4 and IPv6 addresses are both tried.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = resolve(wiring_.host, wiring_.port, hints, &list);
  if (rc != 0) {
    // The error number is 0 because getaddrinfo has codes of its own, already put into words here.
    fail("cannot resolve " + wiring_.host + ": " + ::gai_strerror(rc), 0);
    return false;
  }
  int err = 0;
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ::freeaddrinfo(list);
      socketReady(fd);
      // One socket serves both directions, so it is recorded as owned once, in ownRead_; ownWrite_
      // is left alone.
      ownRead_ = readFd_ = writeFd_ = fd;
      readSocket_ = writeSocket_ = true;
      return true;
    }
    err = errno;
    ::close(fd);
  }
  ::freeaddrinfo(list);
  // With several addresses, err is that of the last one tried.
  fail("cannot connect to " + wiring_.host + ":" + wiring_.port, err);
  return false;
}

bool FdLine::openListen() {
  // Without a host, only callers on this same machine can reach the line.
  std::string host = wiring_.host.empty() ? "127.0.0.1" : wiring_.host;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  int rc = resolve(host, wiring_.port, hints, &list);
  if (rc != 0) {
    fail("cannot resolve " + host + ": " + ::gai_strerror(rc), 0);
    return false;
  }
  // Unlike openConnect(), this uses only the first address of the list.
  int fd = ::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
  int one = 1;
  // Lets the door listen again on a port whose last connection is still in TIME_WAIT.
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, list->ai_addr, list->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
    // Whichever of the three calls failed set errno; it is saved before close() can change it.
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::freeaddrinfo(list);
    fail("cannot listen on " + host + ":" + wiring_.port, err);
    return false;
  }
  ::freeaddrinfo(list);
  // Large enough for an address of either family; the kernel fills in what was really bound.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  writeStandardError(name_ + ": waiting for a caller on " +
                     addressText(reinterpret_cast<sockaddr*>(&bound)));
  // Wait for one caller, still acting on a hang-up signal meanwhile.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit brings the loop back to checkSignals() about ten times a second while
    // nobody calls.
    int n = ::poll(&p, 1, 100);
    checkSignals();
    if (gone()) {
      ::close(fd);
      // Set directly rather than through fail(), so giving up on a hang-up prints no error.
      failed_ = true;
      return false;
    }
    if (n <= 0) continue;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // These concern one attempt only, such as a caller who left before being accepted, so the
      // wait goes on.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      int err = errno;
      ::close(fd);
      fail("cannot accept a caller", err);
      return false;
    }
    ::close(fd);
    socketReady(c);
    ownRead_ = readFd_ = writeFd_ = c;
    readSocket_ = writeSocket_ = true;
    return true;
  }
}

// Ends a connection that has no modem lines when setModemControl() sees DTR fall. Queued output is
// offered to the kernel first, since nothing can be sent after the shutdown. The descriptors stay
// open here.
void FdLine::hangUpConnection() {
  flushTransmit();
  if (writeSocket_) ::shutdown(writeFd_, SHUT_RDWR);
  // Needed only when reading and writing use different sockets; otherwise the call above has ended
  // both directions.
  if (readSocket_ && readFd_ != writeFd_) ::shutdown(readFd_, SHUT_RDWR);
  traceLineGone(name_.c_str(), "the door dropped DTR");
  markGone();
}

}  // namespace pc
