// The keyboard on a descriptor (the sysop's terminal): it reads what the
// descriptor has ready whenever the machine polls, decodes it and fills the
// BIOS type-ahead buffer.
//
// The rooms of the keyboard: keybuffer.h (the BIOS type-ahead buffer),
// keyfilter.h (what may reach libtermkey), keydecoder.h (terminal bytes to
// BIOS keys), keyscan.h (the key-to-scan-code map), rawmode.h (raw mode).
#pragma once

#include <cstdint>
#include <vector>

#include "pc/core/machine.h"
#include "pc/keyboard/keybuffer.h"
#include "pc/keyboard/keydecoder.h"
#include "pc/keyboard/keyscan.h"

namespace pc {

// End of file, or a descriptor that has gone, is a keyboard that has no
// more keys.
class Keyboard : public IdleSource {
 public:
  Keyboard(int fd, bool utf8) : fd_(fd), decoder_(utf8) {}
  bool pump() override;
  void addPollFds(std::vector<pollfd>& fds) override;
  int64_t wakeAfterMicros() override;
  bool atEnd() const { return ended_; }

 private:
  int fd_;
  bool ended_ = false;
  KeyDecoder decoder_;
  std::vector<BiosKey> keys_;
};

// Starts the keyboard on fd (booting): raw mode when it is a terminal, the
// restore on every way out, and the idle source.
void startKeyboard(int fd);

}  // namespace pc
