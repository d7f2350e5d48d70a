// The key decoder: turns the bytes of a terminal's keys (xterm, the Linux
// console, VT220, rxvt) into BIOS keys, through the sequence filter and
// libtermkey, then the key-to-scan-code map.
#pragma once

#include <termkey.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/keyboard/keyfilter.h"
#include "platform/platform.h"

namespace pc {

// Ordinary characters come out as themselves; function, cursor and editing
// keys, Alt combinations and Shift-Tab as character 0 with the PC scan code.
// A partial sequence is finished as typed (a lone Escape is the Escape key)
// once no byte has followed it for EscapeTimeoutMicros. Bytes that form no
// key are dropped.
class KeyDecoder {
 public:
  static constexpr int64_t EscapeTimeoutMicros = 50000;

  // utf8: the terminal sends UTF-8 (characters are mapped to code page 437);
  // otherwise every byte is a code page 437 character.
  explicit KeyDecoder(bool utf8);
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Decodes bytes that arrived at time now; keys are appended to out.
  void feed(const uint8_t* data, size_t length, int64_t now, std::vector<BiosKey>& out);
  // Finishes a partial sequence whose time-out has passed.
  void expire(int64_t now, std::vector<BiosKey>& out);
  // Microseconds until a partial sequence times out, or -1 when none waits.
  int64_t wakeAfterMicros(int64_t now) const;

 private:
  void drain(std::vector<BiosKey>& out, bool force);
  void push(const std::string& bytes, std::vector<BiosKey>& out);
  void map(const TermKeyKey& key, std::vector<BiosKey>& out);

  KeySequenceFilter filter_;
  TermKey* tk_;
  bool utf8_;
  bool partial_ = false;           // the library holds a partial sequence
  int64_t partialSince_ = 0;       // since the bytes that arrived then
  bool linuxFunctionKey_ = false;  // "ESC [ [" seen: a letter A..E follows
};

}  // namespace pc
