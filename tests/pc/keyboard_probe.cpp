// The console and keyboard of the stand-in PC as the built program boots
// them, driven by keyboard_pty_test through a pty.
//   keyboard_probe key    prints READY, then the first key as "KEY cc ss"
//   keyboard_probe idle   prints READY, waits for a key as a local door does,
//                         then prints "CPU <microseconds> WALL <microseconds>"
//   keyboard_probe wait   prints READY and waits for a key for ever
#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "pc/boot/boot.h"
#include "platform/platform.h"

namespace {

void say(const char* text) {
  stdoutWrite(text, std::strlen(text));
  stdoutFlush();
}

long long nowMicros() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec * 1000000LL + tv.tv_usec;
}

long long cpuMicros() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "key";
  pc::bootConsoleAndKeyboard();
  say("READY\r\n");
  char line[64];
  if (std::strcmp(mode, "idle") == 0) {
    long long cpu0 = cpuMicros(), wall0 = nowMicros();
    while (!biosKeyAvailable()) {
    }
    std::snprintf(line, sizeof line, "CPU %lld WALL %lld\r\n", cpuMicros() - cpu0, nowMicros() - wall0);
    say(line);
    programExit(0);
  }
  if (std::strcmp(mode, "wait") == 0) {
    for (;;) (void)biosReadKey();
  }
  BiosKey k = biosReadKey();
  std::snprintf(line, sizeof line, "KEY %02X %02X\r\n", k.character, k.scanCode);
  say(line);
  programExit(0);
}
