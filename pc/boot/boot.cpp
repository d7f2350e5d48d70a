#include "pc/boot/boot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pc/core/trace.h"
#include "pc/serial/line.h"
#include "pc/serial/readwatch.h"
#include "runtime/dosfile.h"

namespace pc {

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: fd itself, as those below it are open.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

void bootMachine() {
  bootSerialHardware();
  // After the lines have settled where standard error goes (never to a
  // caller on standard I/O), before the console: its exit handler runs
  // after every drain, so the trace holds the last bytes.
  startTrace();
  bootConsoleAndKeyboard();
  watchLongReads();
  setOpenPauseProc(flushLines);
}

}  // namespace pc
