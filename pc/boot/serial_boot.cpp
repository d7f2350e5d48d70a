// The serial side of the machine for the built program: the UARTs and the
// interrupt controllers, and behind each COM port the line QUELMAR_COMn
// names (default /dev/ttyS0 .. /dev/ttyS3).
//
// No line shares a stream with the sysop: when standard output or standard
// error is the same open file as a line (the board handed the caller's
// socket or tty over on it), the local screen goes to QUELMAR_CONSOLE
// (default /dev/null) and standard error away from the caller; a standard
// input that is a line is never read as the keyboard.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/boot/boot.h"
#include "pc/console/console.h"
#include "pc/core/signals.h"
#include "pc/serial/line_fd.h"
#include "pc/serial/uart.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "runtime/dospath.h"

namespace pc {
namespace {

// The lines live as long as the program: exit handlers drain them.
std::array<std::unique_ptr<FdLine>, 4> lines;
// Ports the sysop wired in the environment (not a door32.sys's local call).
std::array<bool, 4> wired{};
// The DOOR32.SYS each door32: port was wired from ("" for none).
std::array<std::string, 4> door32Files;
// The interrupt each port's UART raises, and its base address.
std::array<int, 4> machineIrq{};
std::array<uint16_t, 4> machineBase{};

// An open file, as the kernel names it: a descriptor dup'ed or handed
// over to another process names the same one.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

bool fileOfDescriptor(int fd, FileId& id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

bool fileOfPath(const std::string& path, FileId& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

// The files a wiring talks to that may already be open in this process.
void filesOfWiring(const LineWiring& w, std::vector<FileId>& out) {
  FileId id;
  switch (w.kind) {
    case LineWiring::Kind::Descriptor:
      if (fileOfDescriptor(w.fd, id)) out.push_back(id);
      break;
    case LineWiring::Kind::Device:
      if (fileOfPath(w.path, id)) out.push_back(id);
      break;
    case LineWiring::Kind::Stdio:
      for (int fd : {0, 1})
        if (fileOfDescriptor(fd, id)) out.push_back(id);
      break;
    default: break;
  }
}

// Opens QUELMAR_CONSOLE's path for the local screen; /dev/null when it
// cannot be opened (error says why). A regular file starts afresh with each
// call, as a shell's > would make it, so no earlier call's tail is left in it.
int openConsolePath(const std::string& path, std::string& error) {
  struct stat st;
  bool file = ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
  int fd = file ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0644)
                : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && !file) fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "QUELMAR_CONSOLE: cannot open " + path + ": " + std::strerror(errno);
    fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  return fd;
}

// Where the local screen, the keyboard and standard error go, given the
// wirings of all ports (changed where a line sits on standard error).
void routeConsole(std::array<LineWiring, 4>& wirings, const std::array<bool, 4>& explicitly) {
  std::vector<FileId> lineFiles;
  bool stdioLine = false;
  for (size_t i = 0; i < wirings.size(); ++i) {
    // A default wiring (/dev/ttyS0) is no sign of a caller on the sysop's
    // terminal: a sysop on a serial console keeps the screen.
    if (!explicitly[i]) continue;
    filesOfWiring(wirings[i], lineFiles);
    if (wirings[i].kind == LineWiring::Kind::Stdio) stdioLine = true;
  }
  std::array<bool, 3> shared{};
  for (int fd = 0; fd < 3; ++fd) {
    FileId id;
    if (!fileOfDescriptor(fd, id)) continue;
    for (const FileId& line : lineFiles)
      if (line == id) shared[fd] = true;
  }
  if (stdioLine) shared[0] = shared[1] = true;

  // QUELMAR_CONSOLE=[PATH][,utf8|,cp437]
  const char* env = std::getenv("QUELMAR_CONSOLE");
  std::string path = env ? env : "";
  for (auto [suffix, set] :
       {std::pair{",utf8", ConsoleCharset::Utf8}, std::pair{",cp437", ConsoleCharset::Cp437}}) {
    size_t n = std::strlen(suffix);
    if (path.size() >= n && ::strcasecmp(path.c_str() + path.size() - n, suffix) == 0) {
      path.resize(path.size() - n);
      setConsoleCharset(set);
    }
  }
  std::string error;
  int consoleFd = -1;
  if (!path.empty() || shared[1]) {
    consoleFd = openConsolePath(path.empty() ? "/dev/null" : path, error);
    // The keyboard goes with the screen: the console's terminal, or none.
    redirectConsole(consoleFd, consoleFd >= 0 && ::isatty(consoleFd) ? consoleFd : -1);
  } else if (shared[0]) {
    redirectConsole(1, -1);  // the screen stays; standard input is the caller's
  }
  if (shared[2]) {
    // A line that is descriptor 2 itself keeps a descriptor of its own.
    for (LineWiring& w : wirings) {
      if (w.kind == LineWiring::Kind::Descriptor && w.fd == 2) {
        int kept = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (kept >= 0) w.fd = kept;
      }
    }
    int target = consoleFd >= 0 ? consoleFd : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target >= 0) ::dup2(target, 2);
    if (target >= 0 && target != consoleFd) ::close(target);
  }
  if (!error.empty()) reportWarning(error);
}

bool oneOf(const char* value, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (::strcasecmp(value, w) == 0) return true;
  return false;
}

// A setting whose value the door does not understand is named once, with
// what it takes; the door goes on as it would without it. The wirings
// report their own errors when the port is first used. Looked at before
// the console's file is opened (and perhaps created).
std::vector<std::string> settingsNotUnderstood() {
  std::vector<std::string> told;
  const char* text = std::getenv("QUELMAR_TEXT");
  if (text && *text && !oneOf(text, {"unix", "dos"}))
    told.push_back("QUELMAR_TEXT=" + std::string(text) +
                   " is not understood: it takes unix (a lone LF also ends a line) or dos "
                   "(the default); the door reads DOS text");
  const char* console = std::getenv("QUELMAR_CONSOLE");
  if (console && *console) {
    std::string c = console;
    size_t comma = c.rfind(',');
    struct stat st;
    // ",UTF-8" or ",utf" where no file of the whole name exists.
    if (comma != std::string::npos && c.find('/', comma) == std::string::npos &&
        !oneOf(c.c_str() + comma, {",utf8", ",cp437"}) && ::stat(console, &st) != 0)
      told.push_back("QUELMAR_CONSOLE=" + c + ": \"" + c.substr(comma + 1) +
                     "\" is not understood: it takes [PATH][,utf8|,cp437]");
  }
  return told;
}

}  // namespace

void bootSerialHardware() {
  ignoreBrokenPipes();  // from the start, before the signal handlers
  SerialBoard& board = installSerialBoard();
  std::array<LineWiring, 4> wirings;
  std::array<bool, 4> explicitly{};
  bool stdioTaken = false;
  for (size_t i = 0; i < wirings.size(); ++i) {
    std::string name = "COM" + std::to_string(i + 1);
    const char* env = std::getenv(("QUELMAR_" + name).c_str());
    explicitly[i] = env && *env;
    std::string setting = explicitly[i] ? env : "/dev/ttyS" + std::to_string(i);
    LineWiring& wiring = wirings[i];
    wiring = parseLineWiring(setting);
    if (wiring.kind == LineWiring::Kind::Door32) door32Files[i] = wiring.path;
    resolveDoor32(wiring);
    if (wiring.kind == LineWiring::Kind::Invalid) door32Files[i].clear();
    if (wiring.kind == LineWiring::Kind::Stdio) {
      if (stdioTaken) {
        wiring.kind = LineWiring::Kind::Invalid;
        wiring.error = "standard input and output are taken by another port";
      }
      stdioTaken = true;
    }
  }
  std::vector<std::string> told = settingsNotUnderstood();
  routeConsole(wirings, explicitly);
  for (const std::string& t : told) reportWarning(t);
  for (size_t i = 0; i < wirings.size(); ++i)
    wired[i] = explicitly[i] && wirings[i].kind != LineWiring::Kind::Unwired;
  for (size_t i = 0; i < wirings.size(); ++i) {
    if (wirings[i].irq >= 0) board.uarts[i].setIrq(wirings[i].irq);
    lines[i] = std::make_unique<FdLine>("COM" + std::to_string(i + 1), wirings[i]);
    board.uarts[i].attach(lines[i].get());
    machineIrq[i] = board.uarts[i].irq();
    machineBase[i] = board.uarts[i].base();
  }
  // The board says the caller has gone (SIGHUP, SIGTERM): every carrier
  // drops, so the door leaves through its own carrier paths.
  setCallerGoneHook([] { dropAllCarriers(); });
}

namespace {

// A wired port whose UART raises another interrupt than the one the door
// listens on delivers no key: /C:2 and /C:4 keep IRQ 4 while the machine
// wires COM2 and COM4 on IRQ 3, as a PC does.
void warnWhereIrqDisagrees(int comPort, PortSource source, int irq) {
  size_t i = static_cast<size_t>(comPort - 1);
  int port = machineIrq[i];
  if (port == irq) return;
  // /I takes the port's address as well (/I:3:02F8), and replaces /C.
  char irqSwitch[16];
  std::snprintf(irqSwitch, sizeof irqSwitch, "/I:%X:%04X", static_cast<unsigned>(port & 15),
                static_cast<unsigned>(machineBase[i]));
  std::string com = "COM" + std::to_string(comPort);
  std::string text = com + " is on IRQ " + std::to_string(port) + " but the door listens on IRQ " +
                     std::to_string(irq);
  std::string wiring = "QUELMAR_" + com + "=...,irq=" + std::to_string(irq);
  if (source == PortSource::IrqSwitch)
    text += " (/I): use " + std::string(irqSwitch) + ", or " + wiring;
  else
    text += " (/C keeps IRQ " + std::to_string(irq) + "): use " + irqSwitch +
            " instead of /C:" + std::to_string(comPort) + ", or " + wiring;
  reportWarning(text);
}

// A board that names another port than the one wired (most often COM0:,
// local, in DOOR.SYS for a telnet caller) leaves the caller unanswered: the
// sysop is told once, and the door goes on as start-up settled it.
void warnWhereWiringDisagrees(int comPort, PortSource source, int irq) {
  if (comPort >= 1 && comPort <= 4 && wired[comPort - 1]) {
    warnWhereIrqDisagrees(comPort, source, irq);
    return;
  }
  if (comPort < 0) return;
  int first = 0;
  for (size_t i = 0; i < wired.size() && !first; ++i)
    if (wired[i]) first = static_cast<int>(i) + 1;
  if (!first) return;
  std::string com = "COM" + std::to_string(first);
  std::string c = "/C:" + std::to_string(first);
  std::string named = "COM" + std::to_string(comPort) + ":";
  std::string text = com + " is wired but ";
  switch (source) {
    case PortSource::DropFileLocal:
      text += "the drop file names COM0: (local); put " + c + " before the drop-file switch";
      break;
    case PortSource::DropFile:
      text += "the drop file names " + named + "; put " + c + " before the drop-file switch";
      break;
    case PortSource::CommandLine:
    case PortSource::IrqSwitch: text += "the command line names " + named + "; use " + c; break;
    case PortSource::LocalSwitch: text += "/L makes the call local"; break;
    case PortSource::NoneNamed:
      text += "nothing names a COM port, so the call is local; add " + c;
      break;
  }
  reportWarning(text);
}

}  // namespace
}  // namespace pc

const char* wiredDoor32File(int& comPort) {
  for (size_t i = 0; i < pc::door32Files.size(); ++i) {
    if (pc::door32Files[i].empty()) continue;
    comPort = static_cast<int>(i) + 1;
    return pc::door32Files[i].c_str();
  }
  return nullptr;
}

bool writtenBeforeWiredDoor32(const char* dosPath, std::size_t length) {
  int comPort = 0;
  const char* door32 = wiredDoor32File(comPort);
  if (!door32) return false;
  struct stat file, wired;
  if (::stat(hostPath(std::string_view(dosPath, length)).c_str(), &file) != 0 ||
      ::stat(hostPath(door32).c_str(), &wired) != 0)
    return false;
  // The same file is not older than itself.
  if (file.st_dev == wired.st_dev && file.st_ino == wired.st_ino) return false;
  return file.st_mtime + Door32FreshnessSeconds < wired.st_mtime;
}

void portSettled(int comPort, PortSource source, int irq) {
  pc::warnWhereWiringDisagrees(comPort, source, irq);
}
