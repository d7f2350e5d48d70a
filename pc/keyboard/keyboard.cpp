/*
 * Reads a descriptor without blocking and turns its bytes into BIOS keys. On each pump, bytes go
 * to the decoder, finished keys gather in keys_, and keyboardPush moves them to the type-ahead
 * buffer. startKeyboard installs the running keyboard and registers it as an idle source.
 */
#include "pc/keyboard/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "pc/console/console.h"
#include "pc/console/rawmode.h"
#include "pc/core/signals.h"

namespace pc {

bool Keyboard::pump() {
  if (ended_) return false;
  bool changed = false;
  uint8_t bytes[256];
  // Eight reads of 256 bytes cap one pump at 2048 bytes, so a flood of input cannot hold the
  // machine here.
  for (int reads = 0; reads < 8; ++reads) {
    pollfd pfd{fd_, POLLIN, 0};
    // The zero timeout asks without waiting; a bare read on a blocking descriptor would stall the
    // caller.
    int rc = ::poll(&pfd, 1, 0);
    if (rc <= 0) break;
    if (pfd.revents & POLLNVAL) {
      ended_ = true;
      break;
    }
    ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n > 0) {
      decoder_.feed(bytes, static_cast<size_t>(n), localMicros(), keys_);
      changed = true;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended_ = true;  // end of file, or the terminal has gone
    break;
  }
  // Time-outs come after reading, so bytes already waiting can complete a sequence before it is
  // cut short.
  decoder_.expire(localMicros(), keys_);
  for (const BiosKey& k : keys_) {
    keyboardPush(k);  // a full buffer drops the key, as a PC's does
    changed = true;
  }
  keys_.clear();
  return changed;
}

void Keyboard::addPollFds(std::vector<pollfd>& fds) {
  if (!ended_) fds.push_back(pollfd{fd_, POLLIN, 0});
}

int64_t Keyboard::wakeAfterMicros() { return decoder_.wakeAfterMicros(localMicros()); }

namespace {

void restoreAtExit() { restoreTerminal(); }

std::unique_ptr<Keyboard>& startedKeyboard() {
  static auto* k = new std::unique_ptr<Keyboard>();  // lives for the whole run
  return *k;
}

}  // namespace

void startKeyboard(int fd) {
  if (::fcntl(fd, F_GETFD) < 0) return;  // no such descriptor: no keyboard
  bool terminal = ::isatty(fd) == 1;
  if (terminal && enterRawMode(fd)) {
    addExitHandler([] { restoreTerminal(); });
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
      std::atexit(restoreAtExit);
      atExitRegistered = true;
    }
  }
  auto& k = startedKeyboard();
  // The old keyboard leaves the idle list before the assignment below destroys it.
  if (k) removeIdleSource(k.get());
  k = std::make_unique<Keyboard>(fd, terminal && consoleSpeaksUtf8());
  addIdleSource(k.get());
}

}  // namespace pc
