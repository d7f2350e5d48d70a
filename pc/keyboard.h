// The PC keyboard: the BIOS type-ahead buffer, a decoder that turns the
// byte sequences of a terminal's keys into BIOS keys, and the keyboard on a
// descriptor (the sysop's terminal) that feeds the buffer while the door
// polls.
#pragma once

#include <termkey.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "platform/platform.h"

namespace pc {

// ---- BIOS type-ahead buffer ------------------------------------------------
// Sixteen words at 0040:001E..003D with head and tail offsets; it holds 15
// keys, and a key that arrives when it is full is dropped.

constexpr uint16_t KeyBufferStart = 0x1E;
constexpr uint16_t KeyBufferEnd = 0x3E;
constexpr int KeyBufferKeys = 15;

// False when the buffer is full and the key was dropped.
bool keyboardPush(BiosKey key);
int keyboardCount();
void keyboardClear();

// The key a US keyboard gives for an ordinary character: the character
// with the scan code of its key (0 for characters typed as Alt+keypad codes).
BiosKey characterKey(uint8_t character);

// PC scan codes of the keys the door knows by code.
namespace scan {
constexpr uint8_t F1 = 0x3B, F9 = 0x43, F10 = 0x44, F11 = 0x85, F12 = 0x86;
constexpr uint8_t Home = 0x47, Up = 0x48, PageUp = 0x49, Left = 0x4B, Center = 0x4C,
                  Right = 0x4D, End = 0x4F, Down = 0x50, PageDown = 0x51, Insert = 0x52,
                  Delete = 0x53;
constexpr uint8_t Escape = 0x01, Backspace = 0x0E, Tab = 0x0F, Enter = 0x1C, Space = 0x39;
}  // namespace scan

// ---- Decoder -----------------------------------------------------------------

// Turns the bytes of a terminal's keys (xterm, the Linux console, VT220,
// rxvt) into BIOS keys: ordinary characters as themselves; function, cursor
// and editing keys, Alt combinations and Shift-Tab as character 0 with the
// PC scan code. A partial sequence is finished as typed (a lone Escape is
// the Escape key) once no byte has followed it for EscapeTimeoutMicros.
// Bytes that form no key are dropped.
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
  void mouseByte(std::string& clean, uint8_t b);
  void push(const std::string& bytes, std::vector<BiosKey>& out);
  void map(const TermKeyKey& key, std::vector<BiosKey>& out);

  // What reaches the decoder library is cleaned first: broken UTF-8 is
  // dropped, and a control sequence with intermediate bytes (which no key
  // sends, and which the library cannot take safely) loses them and gets a
  // final byte that names no key.
  enum class Filter { Ground, Escape, Csi, Mouse };
  Filter filter_ = Filter::Ground;
  bool csiBroken_ = false;
  uint8_t csiFirst_ = 0;   // the open sequence's first parameter byte, 0 before it
  uint8_t csiLength_ = 0;  // its parameter bytes so far, and digits in a row
  uint8_t csiDigits_ = 0;
  uint8_t csiSeparators_ = 0;   // its ";" so far
  uint32_t csiFirstNumber_ = 0;  // and the value of its first number
  uint8_t mouseLeft_ = 0;  // bytes of a mouse report (ESC [ M b x y) still to come
  std::string utf8Pending_;
  int utf8Needed_ = 0;

  TermKey* tk_;
  bool utf8_;
  bool partial_ = false;
  int64_t partialSince_ = 0;
  bool linuxFunctionKey_ = false;  // "ESC [ [" seen: a letter A..E follows
};

// ---- The keyboard on a descriptor ------------------------------------------------

// Reads what the descriptor has ready whenever the machine polls, decodes
// it and fills the type-ahead buffer. End of file, or a descriptor that has
// gone, is a keyboard that has no more keys.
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

// ---- Raw mode ----------------------------------------------------------------------

// Puts the terminal on fd in raw mode for the run: no echo, no line editing,
// no CR translation, no flow control, no suspend key; Ctrl-C and the quit
// key still raise their signals. Output processing is left alone. Returns false
// when fd is not a terminal.
bool enterRawMode(int fd);
// Puts back exactly the settings found; safe to call more than once and
// from a signal handler.
void restoreTerminal();

// Starts the keyboard on fd (booting): raw mode when it is a terminal, the
// restore on every way out, and the idle source.
void startKeyboard(int fd);
// Stops and forgets the keyboard started on a descriptor (tests).
void stopKeyboard();

}  // namespace pc
