// The telnet receive path: the input is what a telnet caller's client
// sends. The first byte says how the bytes are cut into reads. Checks that
// what reaches the door does not depend on where the reads were cut, that
// it is never longer than what came in, that a stream without IAC, CR or
// NUL passes unchanged, and that the door's own bytes go out with 0xFF
// doubled and nothing else changed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "pc/serial/telnet.h"

namespace {

size_t cutLength(uint8_t pattern, size_t index) {
  return static_cast<size_t>(((index & 1) ? pattern >> 4 : pattern & 15) * 7 + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return -1;
  uint8_t pattern = data[0];
  data += 1;
  size -= 1;

  std::string wholeWire, whole;
  {
    pc::TelnetFilter f(wholeWire);
    f.negotiate();
    f.receive(data, size, whole);
  }
  std::string cutWire, cut;
  {
    pc::TelnetFilter f(cutWire);
    f.negotiate();
    size_t at = 0;
    for (size_t i = 0; at < size; ++i) {
      size_t n = std::min(cutLength(pattern, i), size - at);
      f.receive(data + at, n, cut);
      at += n;
    }
    // The door's output after the caller's bytes: escaped, never mixed
    // with what negotiation answers.
    size_t before = cutWire.size();
    f.send(data, size);
    std::string expected;
    for (size_t i = 0; i < size; ++i) {
      expected.push_back(static_cast<char>(data[i]));
      if (data[i] == 0xFF) expected.push_back(static_cast<char>(0xFF));
    }
    FUZZ_CHECK(cutWire.compare(before, std::string::npos, expected) == 0);
  }
  FUZZ_CHECK(whole == cut);
  FUZZ_CHECK(whole.size() <= size);
  bool plain = std::none_of(data, data + size, [](uint8_t b) { return b == 0xFF || b == '\r' || b == 0; });
  if (plain) FUZZ_CHECK(whole == std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
