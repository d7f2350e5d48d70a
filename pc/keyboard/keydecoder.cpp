#include "pc/keyboard/keydecoder.h"

#include <cstdlib>
#include <cstring>

#include "pc/keyboard/keyscan.h"

namespace pc {

KeyDecoder::KeyDecoder(bool utf8) : filter_(utf8), utf8_(utf8) {
  // No terminfo entry by this name exists, so only the built-in decoding of
  // CSI and SS3 sequences applies: the same keys whatever TERM says.
  tk_ = termkey_new_abstract("quelmar-pc", TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP |
                                               (utf8 ? TERMKEY_FLAG_UTF8 : TERMKEY_FLAG_RAW));
  if (!tk_) std::abort();  // out of memory
}

KeyDecoder::~KeyDecoder() { termkey_destroy(tk_); }

void KeyDecoder::push(const std::string& bytes, std::vector<BiosKey>& out) {
  const char* data = bytes.data();
  size_t length = bytes.size();
  while (length > 0) {
    // The library takes what fits; a full buffer gives 0 or, in 0.22,
    // (size_t)-1 with ENOMEM.
    constexpr size_t Refused = static_cast<size_t>(-1);
    size_t n = termkey_push_bytes(tk_, data, length);
    if (n == 0 || n == Refused) {
      // The library's buffer is full of an unfinished sequence: finish it.
      drain(out, true);
      n = termkey_push_bytes(tk_, data, length);
      if (n == 0 || n == Refused) return;
    }
    data += n;
    length -= n;
    drain(out, false);
  }
}

void KeyDecoder::feed(const uint8_t* data, size_t length, int64_t now, std::vector<BiosKey>& out) {
  std::string clean;
  for (size_t i = 0; i < length; ++i) {
    if (filter_.take(data[i], clean)) continue;
    // A character key of its own: what came before it goes first.
    push(clean, out);
    clean.clear();
    drain(out, true);
    out.push_back(characterKey(data[i]));
  }
  push(clean, out);
  if (partial_) partialSince_ = now;
}

void KeyDecoder::expire(int64_t now, std::vector<BiosKey>& out) {
  if (partial_ && now - partialSince_ >= EscapeTimeoutMicros) {
    drain(out, true);
    filter_.libraryFlushed();
  }
}

int64_t KeyDecoder::wakeAfterMicros(int64_t now) const {
  if (!partial_) return -1;
  int64_t left = partialSince_ + EscapeTimeoutMicros - now;
  return left > 0 ? left : 0;
}

void KeyDecoder::drain(std::vector<BiosKey>& out, bool force) {
  TermKeyKey key;
  for (;;) {
    TermKeyResult r = force ? termkey_getkey_force(tk_, &key) : termkey_getkey(tk_, &key);
    if (r == TERMKEY_RES_KEY) {
      // libtermkey 0.22 reports a key for some sequences (ESC [ ? C,
      // ESC [ ; u) with a type or symbol it never set: such a key is no key.
      int type, sym;
      std::memcpy(&type, &key.type, sizeof type);
      std::memcpy(&sym, &key.code.sym, sizeof sym);
      bool valid =
          type >= TERMKEY_TYPE_UNKNOWN_CSI && type <= TERMKEY_TYPE_OSC &&
          (type != TERMKEY_TYPE_KEYSYM || (sym >= TERMKEY_SYM_UNKNOWN && sym < TERMKEY_N_SYMS));
      if (valid) map(key, out);
      continue;
    }
    partial_ = (r == TERMKEY_RES_AGAIN);
    return;
  }
}

void KeyDecoder::map(const TermKeyKey& key, std::vector<BiosKey>& out) {
  bool linuxPending = linuxFunctionKey_;
  linuxFunctionKey_ = false;
  if (key.type == TERMKEY_TYPE_UNKNOWN_CSI) {
    // "ESC [ [" is the start of a Linux console function key.
    long args[16];
    size_t nargs = 16;
    unsigned long cmd = 0;
    if (termkey_interpret_csi(tk_, &key, args, &nargs, &cmd) == TERMKEY_RES_KEY && cmd == '[' &&
        nargs == 0)
      linuxFunctionKey_ = true;
    return;
  }
  appendBiosKeys(key, utf8_, linuxPending, out);
}

}  // namespace pc
