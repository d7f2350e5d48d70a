// The serial side of the machine for the built program: the UARTs and the
// interrupt controllers, and behind each COM port the line QUELMAR_COMn
// names (default /dev/ttyS0 .. /dev/ttyS3).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pc/boot.h"
#include "pc/console.h"
#include "pc/line_fd.h"
#include "pc/signals.h"
#include "pc/uart.h"

namespace pc {
namespace {

// The lines live as long as the program: exit handlers drain them.
std::array<std::unique_ptr<FdLine>, 4> lines;

// A stdio line takes standard input and output: the local console goes to
// QUELMAR_CONSOLE instead (default /dev/null), and the keyboard with it
// when that is a terminal.
void moveConsoleAside() {
  const char* env = std::getenv("QUELMAR_CONSOLE");
  std::string path = env && *env ? env : "/dev/null";
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "QUELMAR_CONSOLE: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  redirectConsole(fd, fd >= 0 && ::isatty(fd) ? fd : -1);
}

}  // namespace

void bootSerialHardware() {
  ignoreBrokenPipes();  // from the start, before the signal handlers
  SerialBoard& board = installSerialBoard();
  bool stdioTaken = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name = "COM" + std::to_string(i + 1);
    const char* env = std::getenv(("QUELMAR_" + name).c_str());
    std::string setting = env && *env ? env : "/dev/ttyS" + std::to_string(i);
    LineWiring wiring = parseLineWiring(setting);
    if (wiring.kind == LineWiring::Kind::Stdio) {
      if (stdioTaken) {
        wiring.kind = LineWiring::Kind::Invalid;
        wiring.error = "standard input and output are taken by another port";
      } else {
        stdioTaken = true;
        moveConsoleAside();
      }
    }
    if (wiring.irq >= 0) board.uarts[i].setIrq(wiring.irq);
    lines[i] = std::make_unique<FdLine>(name, wiring);
    board.uarts[i].attach(lines[i].get());
  }
  // The board says the caller has gone (SIGHUP, SIGTERM): every carrier
  // drops, so the door leaves through its own carrier paths.
  setCallerGoneHook([] { dropAllCarriers(); });
}

}  // namespace pc
