/*
 * Starts a door with its console and line wired to descriptors the test holds, then moves bytes
 * between them until the process ends. The constructor prepares the chosen kind of line, records
 * the terminal settings, builds the environment and spawns the process; kinds that use TCP need a
 * connect or accept call afterwards. Nearly every wait goes through pump(), which collects both
 * streams in memory, so the door is not blocked on output while the test waits for something else.
 * The end checks rely on descriptors kept open after the process is gone.
 */
#include "door.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

const char* lineName(LineKind kind) {
  switch (kind) {
    case LineKind::None: return "None";
    case LineKind::Socket: return "Socket";
    case LineKind::Pty: return "Pty";
    case LineKind::Telnet: return "Telnet";
    case LineKind::Tcp: return "Tcp";
    case LineKind::Connect: return "Connect";
    case LineKind::Inherited: return "Inherited";
    case LineKind::Stdio: return "Stdio";
    case LineKind::External: return "External";
  }
  return "?";
}

// QUELMAR_TEST_PROGRAM runs the tests on another build of the door, such
// as the one a Debian package installed. A door with a fake clock preloaded
// is the build that links the C library shared, where the door itself is a
// static program.
std::string doorProgram(bool fakeClock) {
  const char* other = std::getenv("QUELMAR_TEST_PROGRAM");
  // An empty variable counts as unset. A set one wins even when a fake clock is asked for.
  if (other && *other) return other;
  return fakeClock ? QUELMAR_PRELOADABLE_PROGRAM : QUELMAR_PROGRAM;
}

std::string fixedClock(const char* speed) {
  std::string clock = "@2026-06-01 10:00:00";
  if (speed) clock += std::string(" ") + speed;
  return clock;
}

// What was received stays in got, and resetting fd makes a second close harmless.
void Door::Stream::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Door::Door(const DoorOptions& o) {
  LineKind line = o.withLine ? o.line : LineKind::None;
  line_ = line;
  int consoleChild = -1;
  // On a stdio line the door's standard descriptors belong to the caller's pty, so the console pty
  // can only be given by name.
  bool named = o.consoleNamed || line == LineKind::Stdio;
  if (o.console) {
    openConsolePty(console_.fd, consoleSlave_, o.consoleMode);
    if (!named) consoleChild = consoleSlave_;
  }

  std::string com1;
  int lineChild = -1;  // the descriptor the door gets as fd 3
  switch (line) {
    case LineKind::None: break;
    case LineKind::Socket: {
      int sv[2];
      // Close-on-exec keeps the test's end out of the door. A copy inherited there would hold the
      // line open after the test hangs up.
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
      if (o.lineBufferBytes > 0) {
        // Both ends get both sizes, so a small value limits what can queue in either direction.
        for (int fd : sv) {
          setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &o.lineBufferBytes, sizeof o.lineBufferBytes);
          setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &o.lineBufferBytes, sizeof o.lineBufferBytes);
        }
      }
      caller_.fd = sv[0];
      lineChild = sv[1];
      com1 = "fd:3";
      break;
    }
    case LineKind::Inherited:
      caller_.fd = o.lineTestFd;
      lineChild = o.lineFd;
      com1 = "fd:3";
      break;
    case LineKind::Pty: {
      // The door opens the slave by its path. The test's own copy stays open, so the settings can
      // be read at any time and the master does not report a vanished far side before the door has
      // opened it.
      openConsolePty(caller_.fd, lineSlave_);
      com1 = ttyname(lineSlave_);
      break;
    }
    case LineKind::Stdio:
      openConsolePty(caller_.fd, lineSlave_);
      consoleChild = lineSlave_;
      com1 = "stdio";
      break;
    case LineKind::External:
      caller_.fd = o.lineTestFd;
      port_ = o.port;
      break;
    case LineKind::Telnet:
    case LineKind::Tcp:
      port_ = freePort();
      com1 = "listen:127.0.0.1:" + std::to_string(port_);
      break;
    case LineKind::Connect: {
      // The address is left at port 0, so bind picks a free port and getsockname reads it back.
      // Listening starts before the door does, so its connection attempt cannot come too early.
      listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          listen(listenFd_, 1) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("listen");
      com1 = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
      break;
    }
  }
  if (caller_.fd >= 0) {
    fcntl(caller_.fd, F_SETFD, FD_CLOEXEC);
    setNonBlocking(caller_.fd);
  }
  // Must come before proc_.start(): these are the settings terminalRestored() compares with, and
  // the door may change them as soon as it runs.
  consoleAtStart_ = consoleSettings();
  lineAtStart_ = lineSettings();

  // The fake clock is preloaded into the door itself (the faketime program
  // would stand between the test and the door).
  std::vector<std::string> extra;
  // The test's own value replaces the one derived from the line kind, while the descriptors
  // prepared above stay as they are.
  if (!o.com1.empty()) com1 = o.com1;
  com1_ = com1;
  if (!com1.empty()) extra.push_back("QUELMAR_COM1=" + com1);
  if (!o.fakeTime.empty()) {
    extra.push_back("LD_PRELOAD=" + faketimeLibrary());
    extra.push_back("FAKETIME=" + o.fakeTime);
  }
  if (named && consoleSlave_ >= 0) extra.push_back(std::string("QUELMAR_CONSOLE=") + ttyname(consoleSlave_));
  bool lockDirGiven = false;
  // rfind with position 0 matches only at the start, so this tests for a prefix.
  for (auto& e : o.env) lockDirGiven = lockDirGiven || e.rfind("QUELMAR_LOCKDIR=", 0) == 0;
  if (!lockDirGiven) {
    locks_ = std::make_unique<TempDir>("quelmar-locks");
    extra.push_back("QUELMAR_LOCKDIR=" + locks_->path());
  }
  for (auto& e : o.env) extra.push_back(e);
  Spawn s;
  s.argv = o.wrapper;
  if (o.command.empty()) {
    s.argv.push_back(doorProgram(!o.fakeTime.empty()));
    for (auto& a : o.args) s.argv.push_back(a);
  } else {
    for (auto& a : o.command) s.argv.push_back(a);
  }
  s.env = childEnvironment(extra, !o.wrapper.empty() || !o.fakeTime.empty());
  if (!o.command.empty()) {
    // The directory part of the program's path: "/b/bin/door" gives "/b/bin".
    std::string dir = doorProgram().substr(0, doorProgram().rfind('/'));
    for (auto& e : s.env)
      if (e.starts_with("PATH=")) e = "PATH=" + dir + ":/usr/sbin:/usr/bin:/sbin:/bin";
  }
  s.cwd = o.cwd;
  s.console = consoleChild;
  s.line = lineChild;
  // Descriptors other than 0 and 1 count as standard error. errFd is applied after this loop and
  // so wins over a 2 in lineAlsoOn.
  for (int fd : o.lineAlsoOn) (fd == 0 ? s.in : fd == 1 ? s.out : s.err) = lineChild;
  if (o.errFd >= 0) s.err = o.errFd;
  s.gateFd = o.gateFd;
  s.gateWriteFd = o.gateWriteFd;
  proc_.start(s);
  // The test must drop its copy of the door's end, or lineReleased() would never see end of file.
  // This also closes DoorOptions::lineFd, so the caller must not use that descriptor again.
  if (lineChild >= 0) close(lineChild);
}

Door::~Door() {
  // The processes go first, so that none of them is still running when its terminal or line
  // disappears.
  proc_.kill();
  telnet_.kill();
  console_.close();
  caller_.close();
  for (int fd : {consoleSlave_, lineSlave_, listenFd_})
    if (fd >= 0) close(fd);
}

void Door::pump(int ms, size_t callerLimit) {
  int64_t deadline = nowMs() + ms;
  // Runs at least once, even for 0 ms. Slices of at most 20 ms let the loop look again at which
  // streams are still open and below the limit.
  for (int left = ms; left >= 0; left = static_cast<int>(deadline - nowMs())) pumpOnce(std::min(left, 20), callerLimit);
}

size_t Door::pumpOnce(int ms, size_t callerLimit) {
  Stream* which[2];
  pollfd fds[2];
  int n = 0;
  if (console_.fd >= 0 && !console_.eof && consoleReading_) {
    fds[n] = {console_.fd, POLLIN, 0};
    which[n++] = &console_;
  }
  // A caller at its limit is not polled at all; its waiting bytes would otherwise make poll return
  // at once, over and over.
  if (caller_.fd >= 0 && !caller_.eof && callerReading_ && caller_.got.size() < callerLimit) {
    fds[n] = {caller_.fd, POLLIN, 0};
    which[n++] = &caller_;
  }
  if (n == 0) {
    // With nothing to read this still sleeps for the time asked, so that loops around it do not
    // spin.
    poll(nullptr, 0, ms);
    return 0;
  }
  if (poll(fds, static_cast<nfds_t>(n), ms) <= 0) return 0;
  size_t read = 0;
  for (int i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    Stream& s = *which[i];
    char buf[65536];
    size_t want = sizeof buf;
    // The limit counts everything received so far. With 40000 bytes held and a limit of 100000,
    // one read takes at most 60000. The subtraction cannot wrap, as a caller at the limit was not
    // polled.
    if (&s == &caller_) want = std::min(want, callerLimit - caller_.got.size());
    ssize_t got = ::read(s.fd, buf, want);
    if (got > 0) {
      s.got.append(buf, static_cast<size_t>(got));
      read += static_cast<size_t>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      // End of file, or EIO once a pty's far side is gone. The descriptor
      // stays open so that the end checks can look at it.
      s.eof = true;
    }
  }
  return read;
}

// With keep at 100, a stream of 1000 bytes loses its first 900 and one of 50 loses none. A
// callerLimit used afterwards counts only the bytes that remain.
std::pair<size_t, size_t> Door::forgetReceived(size_t keep) {
  auto cut = [keep](std::string& s) {
    size_t n = s.size() > keep ? s.size() - keep : 0;
    s.erase(0, n);
    return n;
  };
  return {cut(caller_.got), cut(console_.got)};
}

bool Door::waitFor(const Stream& s, std::string_view needle, int timeoutMs, size_t from) {
  int64_t deadline = nowMs() + timeoutMs;
  // Searches again from the same offset each time, so a needle split over two reads is found once
  // its second part arrives.
  auto found = [&] { return s.got.size() > from && s.got.find(needle, from) != std::string::npos; };
  for (;;) {
    if (found()) return true;
    if (nowMs() >= deadline || s.fd < 0 || s.eof) return false;
    // Output written just before the exit may still be unread, so one last pump comes before the
    // final answer.
    if (proc_.poll()) {
      pump(50);  // what it wrote last
      return found();
    }
    pump(10);
  }
}

bool Door::waitCaller(std::string_view needle, int timeoutMs, size_t from) {
  return waitFor(caller_, needle, timeoutMs, from);
}
bool Door::waitConsole(std::string_view needle, int timeoutMs, size_t from) {
  return waitFor(console_, needle, timeoutMs, from);
}

void Door::send(Stream& s, std::string_view bytes) {
  int64_t deadline = nowMs() + 5000;
  while (s.fd >= 0 && !bytes.empty() && nowMs() < deadline) {
    ssize_t n = ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // send() works on sockets only; a pty answers ENOTSOCK and takes write() instead.
    if (n < 0 && errno == ENOTSOCK) n = write(s.fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The door may itself be stuck writing to a full line. Reading its output lets it get back
      // to its input, where otherwise both sides would wait for each other. This pump has no
      // caller limit.
      pump(5);
    } else {
      // Any other error means the far side is gone; the remaining bytes are dropped without a
      // report.
      return;
    }
  }
}

void Door::sendCaller(std::string_view bytes) { send(caller_, bytes); }
void Door::sendConsole(std::string_view bytes) { send(console_, bytes); }

size_t Door::tryCaller(std::string_view bytes) {
  if (caller_.fd < 0 || bytes.empty()) return 0;
  ssize_t n = ::send(caller_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // write() has no flag for not waiting, so here the non-blocking mode set on the descriptor
  // matters.
  if (n < 0 && errno == ENOTSOCK) n = write(caller_.fd, bytes.data(), bytes.size());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void Door::hangUpLine() { caller_.close(); }
void Door::halfCloseLine() {
  if (caller_.fd >= 0) ::shutdown(caller_.fd, SHUT_WR);
}
void Door::resetLine() {
  // Lingering switched on with a time of 0 makes close() on a TCP socket discard unsent data and
  // send a reset. It has to be set before the close.
  linger l{1, 0};
  if (caller_.fd >= 0) ::setsockopt(caller_.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  caller_.close();
}
void Door::closeConsole() { console_.close(); }
void Door::stopReadingCaller() { callerReading_ = false; }

void Door::stopReadingConsole() { consoleReading_ = false; }

int Door::wait(int timeoutMs) {
  // Pumping during the wait keeps a door that is still writing from blocking on a full pty or
  // socket and running into the time-out.
  int status = proc_.wait(timeoutMs, [this](int ms) { pump(ms); });
  pump(50);  // whatever was written last
  // The telnet client outlives the door for a moment; it gets up to 3 seconds to pass on the last
  // output and leave.
  if (telnet_.running()) telnet_.wait(3000, [this](int ms) { pump(ms); });
  return status;
}

int Door::openDescriptors() const {
  if (!proc_.running()) return -1;
  std::string dir = "/proc/" + std::to_string(proc_.pid()) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

termios Door::consoleSettings() const {
  termios t{};
  if (consoleSlave_ >= 0) tcgetattr(consoleSlave_, &t);
  return t;
}

termios Door::lineSettings() const {
  termios t{};
  if (lineSlave_ >= 0) tcgetattr(lineSlave_, &t);
  return t;
}

// Compared field by field, since a memcmp of whole structures would also compare any padding.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

bool Door::terminalRestored(std::string* why) const {
  // Without a console pty there is nothing to restore.
  if (consoleSlave_ < 0) return true;
  termios now{};
  if (tcgetattr(consoleSlave_, &now) != 0) {
    if (why) *why = std::string("tcgetattr failed: ") + strerror(errno);
    return false;
  }
  bool same = sameSettings(now, consoleAtStart_);
  if (!same && why) {
    char buf[160];
    // Only two of the compared fields are printed. If both pairs read the same, the difference is
    // in another one.
    std::snprintf(buf, sizeof buf, "lflag %#x (was %#x), iflag %#x (was %#x)", now.c_lflag, consoleAtStart_.c_lflag,
                  now.c_iflag, consoleAtStart_.c_iflag);
    *why = buf;
  }
  return same;
}

// Reads the line dry, adding the bytes to caller() whatever limit or stopped reading applied
// before, so take any count of partial reading first.
bool Door::lineReleased() {
  if (caller_.fd < 0 || caller_.eof) return true;  // hung up by the test, or already seen
  int64_t deadline = nowMs() + 2000;
  for (;;) {
    char buf[4096];
    ssize_t n = read(caller_.fd, buf, sizeof buf);
    if (n == 0) return caller_.eof = true;
    if (n > 0) {
      caller_.got.append(buf, static_cast<size_t>(n));
      continue;
    }
    // An empty line means some process may still hold the far end, so it is tried again until the
    // deadline. A reset counts as released too: a socketpair reports one when its far end was
    // closed with input unread.
    if (errno != EAGAIN && errno != EINTR) return errno == ECONNRESET || errno == EIO;
    if (nowMs() >= deadline) return false;
    pollfd p{caller_.fd, POLLIN, 0};
    poll(&p, 1, 50);
  }
}

bool Door::nothingLeft() const {
  pid_t group = proc_.group();
  // Signal 0 only tests whether the group has members, and ESRCH means none. The check for a
  // positive group matters: 0 would probe the test's own group, and -1 would probe process 1.
  return group <= 0 || (kill(-group, 0) != 0 && errno == ESRCH);
}

bool listeningOn(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);  // the heading
    while (std::getline(f, line)) {
      // "  0: 0100007F:0913 00000000:0000 0A ...": local address, remote, state
      char local[64], remote[64];
      unsigned state = 0;
      if (std::sscanf(line.c_str(), "%*s %63s %63s %x", local, remote, &state) != 3) continue;
      const char* colon = std::strrchr(local, ':');
      // State 0A is a listening socket. The port is hexadecimal after the last colon: 0913 is
      // 2323.
      if (state == 0x0A && colon && std::strtol(colon + 1, nullptr, 16) == port) return true;
    }
  }
  return false;
}

bool Door::waitListening(int timeoutMs) {
  if (port_ <= 0) return false;
  // The door announces its listening socket on the console, so this needs the console pty. An
  // external command may print nothing of the kind, hence the look at the kernel's table below.
  if (line_ != LineKind::External) return waitConsole("waiting for a caller on", timeoutMs);
  int64_t deadline = nowMs() + timeoutMs;
  while (!listeningOn(port_)) {
    if (nowMs() >= deadline) return false;
    pump(10);
  }
  return true;
}

bool Door::connectTcp(int timeoutMs) {
  if (!waitListening(timeoutMs)) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port_));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  // Only after connect(), which on a non-blocking socket would return before the connection
  // stands.
  setNonBlocking(fd);
  caller_.fd = fd;
  return true;
}

bool Door::acceptDoor(int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  while (nowMs() < deadline) {
    pollfd p{listenFd_, POLLIN, 0};
    // Looks without waiting; the pause is in pump(10) below, which also keeps the console's output
    // flowing.
    if (poll(&p, 1, 0) == 1) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return false;
      caller_.fd = fd;
      // One connection is all this line takes.
      close(listenFd_);
      listenFd_ = -1;
      return true;
    }
    pump(10);
  }
  return false;
}

bool Door::connectTelnet(int timeoutMs, const std::vector<std::string>& client) {
  if (!waitListening(timeoutMs)) return false;
  int master = -1, slave = -1;
  openConsolePty(master, slave);
  Spawn s;
  s.argv = client;
  s.argv.push_back(std::to_string(port_));
  s.env = {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C", "HOME=/nonexistent"};
  s.console = slave;
  try {
    telnet_.start(s);
  } catch (...) {
    close(master);
    close(slave);
    return false;
  }
  // With the test's copy closed, the client holds the only slave, so the master reports the end
  // once the client exits.
  close(slave);
  caller_.fd = master;
  return true;
}

// ---- TempDir -------------------------------------------------------------------

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = "/tmp/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away write permission on the directory, which would stop the removal of
  // its contents. The error code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace harness
