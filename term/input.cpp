/*
 * Merges the local keyboard and the caller's serial bytes into one stream of keys, and ends the
 * program when the caller stays silent or the carrier drops. doorReadKey and waitInLongLine apply
 * the same limits, each counted from a single start tick. Local extended keys are flagged in
 * termState.extendedKey and handed to sysopKey, which ends the call or swallows the key. The exits
 * here log their reason first, then close the port and halt.
 */
#include "term/input.h"

#include "platform/calllog.h"
#include "platform/platform.h"
#include "runtime/ascii.h"
#include "runtime/halt.h"
#include "runtime/localscreen.h"
#include "runtime/shortstring.h"
#include "runtime/ticks.h"
#include "serial/linestate.h"
#include "serial/uart.h"
#include "term/output.h"
#include "term/termstate.h"

namespace {

constexpr uint8_t ScanF9 = 0x43;
constexpr uint8_t ScanF10 = 0x44;

constexpr uint16_t BellAfterSeconds = 60;
constexpr uint16_t TimeoutAfterSeconds = 120;

// Pseudo-random numbers for the line noise: a 32-bit linear congruential
// generator seeded from the clock on first use.
uint32_t noiseSeed = 0;
bool noiseSeeded = false;

// Returns 0..range-1 by scaling: the high half of seed times range. A seed of 0x80000000 with
// range 15 gives 7.
unsigned noiseRandom(unsigned range) {
  if (!noiseSeeded) {
    DosTime t = dosGetTime();
    noiseSeed = readTicks() ^ (static_cast<uint32_t>(t.second) << 24) ^
                (static_cast<uint32_t>(t.hundredths) << 16);
    noiseSeeded = true;
  }
  noiseSeed = noiseSeed * 134775813u + 1u;
  return static_cast<unsigned>((static_cast<uint64_t>(noiseSeed) * range) >> 32);
}

enum class WaitEnd { ModemByte, LocalKey, TimeUp, NoCarrier };

// The limit counts from start, not from this call. TimeUp needs more than limit whole seconds:
// with 60 it comes at 61 seconds, 1111 ticks after start. Input is tested first, so a key that
// arrives with the deadline still counts.
WaitEnd waitForInput(uint32_t start, uint16_t limit) {
  for (;;) {
    if (serialByteWaiting()) return WaitEnd::ModemByte;
    if (localKeyWaiting()) return WaitEnd::LocalKey;
    if (secondsElapsed(start, limit)) return WaitEnd::TimeUp;
    if (!carrierPresent()) return WaitEnd::NoCarrier;
    releaseTimeSlice();
  }
}

// The line waitInLongLine is in: when it began, and whether the bell rang.
struct LongLine {
  uint32_t start = 0;
  bool bellRung = false;
};
LongLine longLine;

uint8_t localKeyWithSysopKeys() {
  uint8_t key = readLocalKey();
  if (termState.extendedKey) sysopKey(key);
  return key;
}

}  // namespace

uint8_t readLocalKey() {
  // Cleared before the wait, so the flag describes this key and not an earlier one.
  termState.extendedKey = false;
  while (!biosKeyAvailable()) {
  }
  BiosKey k = biosReadKey();
  // A zero character marks an extended key. Only the flag tells F9's scan code 0x43 from the
  // letter C, which has the same value.
  if (k.character == 0) {
    termState.extendedKey = true;
    return k.scanCode;
  }
  return k.character;
}

// Equal head and tail mean an empty BIOS key buffer. Nothing is consumed, so readLocalKey still
// finds the key.
bool localKeyWaiting() { return biosKeyboardHead() != biosKeyboardTail(); }

// Local mode waits without a time limit; the bell and the time-out apply to a caller on the line.
uint8_t doorReadKey() {
  if (lineState.localMode) return localKeyWithSysopKeys();

  uint32_t start = readTicks();
  WaitEnd end = waitForInput(start, BellAfterSeconds);
  if (end == WaitEnd::TimeUp && carrierPresent()) {
    doorWrite("\a", false);
    // The same start is passed again, so the caller gets 120 seconds in all, not 120 after the
    // bell.
    end = waitForInput(start, TimeoutAfterSeconds);
  }
  // The carrier is read afresh and wins over input: a byte still in the ring is not returned once
  // the caller has gone.
  if (!carrierPresent()) timeoutExit(false);
  // Both sources are looked at again, so a key that came in just after the wait gave up is still
  // taken.
  if (end == WaitEnd::TimeUp && !serialByteWaiting() && !localKeyWaiting()) timeoutExit(true);
  if (serialByteWaiting()) return serialReadByte();
  return localKeyWithSysopKeys();
}

bool waitInLongLine(bool lineBegins) {
  LongLine& l = longLine;
  if (lineBegins) {
    l.start = readTicks();
    l.bellRung = false;
  }
  // Separate from l.start, which runs on across calls: this tick only bounds the present call. It
  // is compared for inequality, so the restart at midnight also ends the wait.
  uint32_t tick = readTicks();
  for (;;) {
    // The key is only detected, not read, so it stays queued for the next doorReadKey.
    if (doorKeyPressed()) return true;
    if (!lineState.localMode) {
      if (!carrierPresent()) timeoutExit(false);
      if (secondsElapsed(l.start, TimeoutAfterSeconds)) timeoutExit(true);
      if (!l.bellRung && secondsElapsed(l.start, BellAfterSeconds)) {
        doorWrite("\a", false);
        l.bellRung = true;
      }
    }
    if (readTicks() != tick) return false;
  }
}

bool doorKeyPressed() {
  if (lineState.localMode) return localKeyWaiting();
  return localKeyWaiting() || serialByteWaiting();
}

// Local keys bypass sysopKey here, so a queued F9 or F10 is discarded without effect.
void flushInput() {
  while (localKeyWaiting()) (void)readLocalKey();
  if (!lineState.localMode) serialFlush();
}

void askColor() {
  constexpr ColorPair AnswerYes{Attr::bright(Attr::Blue), Attr::bright(Attr::White)};
  clearScreen();
  setAttr(Attr::White);
  doorWrite("Do you want color? [Y/N] ", false);
  uint8_t key;
  do {
    key = doorReadKey();
    key = static_cast<uint8_t>(upperAscii(static_cast<char>(key)));
  } while (key != 'Y' && key != 'N');
  if (key == 'Y') {
    // Must be set before setColor, which picks the colour or the mono attribute by this flag.
    termState.colorEnabled = true;
    setColor(AnswerYes);
    doorWrite("Yes", true);
  } else {
    termState.colorEnabled = false;
    setAttr(Attr::bright(Attr::White));
    doorWrite("No", true);
  }
  doorWrite("", true);
  setAttr(Attr::bright(Attr::White));
  doorWrite("Thank you.  Please enjoy the game.", true);
}

void timeoutExit(bool bell) {
  // Without the bell the call ended on the line: a stalled transmitter
  // while the carrier is still there, else the carrier's loss.
  callLogEnd(bell               ? CallEnd::InactivityTimeout
             : carrierPresent() ? CallEnd::TransmitStall
                                : CallEnd::CarrierLost);
  // With bell false nothing is sent to the caller, so serialSend's own failure exit can come here
  // without entering serialSend again.
  if (bell) doorWrite("\a", true);
  localWrite("\x1b[2J");
  localWrite("Program timeout.  ");
  localWrite(carrierPresent() ? "No input for 2 minutes.\r\n" : "Carrier Dropped.\r\n");
  localWrite("Returning control to BBS.\r\n");
  serialClose();
  haltProgram(0);
}

void installLineLostExit() {
  setLineLostExitProc([] { timeoutExit(false); });
}

// Counts whole minutes; hour 0 is taken as 24 for a call begun in hour 23. Start 23:50, limit 60,
// now 00:10 gives 60 + 50 - 10 - 60 = 40. The 16-bit result is read as signed, so overrun time is
// negative: limit 30, start 10:00, now 10:45 gives -15.
int16_t minutesLeft() {
  DosTime t = dosGetTime();
  uint16_t h = t.hour;
  if (termState.startHour == 23 && h == 0) h = 24;
  uint16_t r =
      static_cast<uint16_t>(static_cast<uint16_t>(termState.timeLimit) + termState.startMinute -
                            t.minute - 60u * static_cast<uint16_t>(h - termState.startHour));
  return static_cast<int16_t>(r);
}

void sysopKey(uint8_t& key) {
  if (key == ScanF9) {
    callLogEnd(CallEnd::SysopHangUp);
    // 8 to 22 characters of noise, each with a code from 33 to 254, so no control codes below the
    // space are sent.
    unsigned n = noiseRandom(15) + 8;
    for (unsigned i = 0; i < n; ++i) {
      char c = static_cast<char>(noiseRandom(222) + 33);
      doorWrite(std::string_view(&c, 1), false);
    }
    doorWrite("\a", false);
    hangUp();
    serialClose();
    haltProgram(0);
  }
  if (key == ScanF10) {
    callLogEnd(CallEnd::SysopTerminated);
    // A window starting at row 1 makes clearScreen erase the whole screen instead of just the rows
    // of the current window.
    setWindow(1, 1, ScreenColumns, termState.screenRows);
    clearScreen();
    doorWrite("The SysOp has terminated this program.", true);
    doorWrite("Please standby as control returns to the BBS.", false);
    serialClose();
    haltProgram(0);
  }
  // Any other extended key becomes 0 with the flag cleared, so its scan code cannot pass for a
  // typed character.
  key = 0;
  termState.extendedKey = false;
}
