// The key decoder: the input is what a sysop's terminal sends. The first
// byte picks UTF-8 or code page 437 and the second how the bytes are cut
// into reads. Checks that the keys do not depend on where the reads were
// cut, that no byte makes more than one key appear out of nothing, that a
// plain printable text comes through as itself, and that once the escape
// time-out has passed no partial sequence stays behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "pc/keyboard/keydecoder.h"

namespace {

bool sameKeys(const std::vector<BiosKey>& a, const std::vector<BiosKey>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].character != b[i].character || a[i].scanCode != b[i].scanCode) return false;
  }
  return true;
}

// Cut lengths 1..16 from the nibbles of pattern, in turn.
size_t cutLength(uint8_t pattern, size_t index) {
  return static_cast<size_t>(((index & 1) ? pattern >> 4 : pattern & 15) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return -1;
  bool utf8 = data[0] & 1;
  bool gaps = data[0] & 2;  // the timed run waits past the time-out between some reads
  uint8_t pattern = data[1];
  data += 2;
  size -= 2;
  const int64_t timeout = pc::KeyDecoder::EscapeTimeoutMicros;

  // All at once.
  std::vector<BiosKey> whole;
  {
    pc::KeyDecoder d(utf8);
    d.feed(data, size, 0, whole);
    d.expire(timeout, whole);
    FUZZ_CHECK(d.wakeAfterMicros(timeout) == -1);
  }

  // In reads of varying length, all at the same moment.
  std::vector<BiosKey> cut;
  {
    pc::KeyDecoder d(utf8);
    size_t at = 0;
    for (size_t i = 0; at < size; ++i) {
      size_t n = std::min(cutLength(pattern, i), size - at);
      d.feed(data + at, n, 0, cut);
      at += n;
    }
    d.expire(timeout, cut);
    FUZZ_CHECK(d.wakeAfterMicros(timeout) == -1);
  }
  if (std::getenv("FUZZ_KEYS_DUMP")) {
    for (const auto* keys : {&whole, &cut}) {
      for (const BiosKey& k : *keys) std::fprintf(stderr, " %02x/%02x", k.character, k.scanCode);
      std::fprintf(stderr, "\n");
    }
  }
  // libtermkey (0.22) reads an Escape followed by another Escape or a
  // control character (Alt combinations of them) differently depending on
  // where a read ends; for such input only the other checks apply.
  bool altControl = false;
  for (size_t i = 0; i + 1 < size; ++i) altControl = altControl || (data[i] == 0x1B && data[i + 1] < 0x20);
  if (!altControl) FUZZ_CHECK(sameKeys(whole, cut));
  FUZZ_CHECK(whole.size() <= size);

  bool printable = true;
  for (size_t i = 0; i < size; ++i) printable = printable && data[i] >= 0x20 && data[i] < 0x7F;
  if (printable) {
    FUZZ_CHECK(whole.size() == size);
    for (size_t i = 0; i < size; ++i) FUZZ_CHECK(whole[i].character == data[i]);
  }

  // Reads some time apart; partial sequences expire where the time-out
  // passes, as the keyboard's idle wait would make them.
  if (gaps) {
    pc::KeyDecoder d(utf8);
    std::vector<BiosKey> timed;
    int64_t now = 0;
    size_t at = 0;
    for (size_t i = 0; at < size; ++i) {
      size_t n = std::min(cutLength(pattern, i), size - at);
      d.feed(data + at, n, now, timed);
      at += n;
      int64_t wake = d.wakeAfterMicros(now);
      FUZZ_CHECK(wake == -1 || (wake >= 0 && wake <= timeout));
      now += (n & 1) ? timeout + 1 : 1000;
      d.expire(now, timed);
    }
    now += timeout;
    d.expire(now, timed);
    FUZZ_CHECK(d.wakeAfterMicros(now) == -1);
    FUZZ_CHECK(timed.size() <= size);
  }
  return 0;
}
