#include "pc/console.h"

#include <unistd.h>

#include <cerrno>

#include "pc/machine.h"
#include "runtime/halt.h"

namespace pc {
namespace {
bool capture = false;
std::string captured;
bool failing = false;  // a write failure is being reported
}  // namespace

void setConsoleCapture(bool on) { capture = on; }
std::string& consoleCaptured() { return captured; }

}  // namespace pc

void stdoutWrite(const void* data, size_t length) {
  pc::noteActivity();
  if (pc::capture) {
    pc::captured.append(static_cast<const char*>(data), length);
    return;
  }
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(1, p, length);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (pc::failing) return;
    pc::failing = true;
    runtimeError(RtDiskWriteError, "Disk write error");
  }
}

void stdoutFlush() {}
