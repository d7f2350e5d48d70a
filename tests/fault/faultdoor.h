// The built door as a process for fault injection: its console on a pty
// that is its controlling terminal (as a sysop's terminal is), its COM1 on
// a socketpair whose far end the test holds. Unlike the end-to-end harness
// it gives the test the process itself (signals, its descriptors, its
// process group), byte-exact control of how much the caller reads, and the
// checks every fault ends with: exit code and time, terminal settings, and
// nothing left behind.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fault {

struct Options {
  std::vector<std::string> args;     // the door's command line (without argv[0])
  std::string cwd;                   // working directory
  std::vector<std::string> env;      // extra NAME=value entries
  std::string fakeTime;              // a libfaketime clock ("@2026-06-01 10:00:00 x40"), preloaded
  bool line = true;                  // COM1 on a socketpair
  bool console = true;               // console on a pty; otherwise /dev/null
  int lineBufferBytes = 0;           // socket buffer sizes of the line, 0: the default
  int gateFd = -1;       // the door starts once this descriptor reads end of file,
  int gateWriteFd = -1;  // that is when every copy of this one (the gate's other end) is closed
};

int64_t nowMs();

class Door {
 public:
  explicit Door(const Options& o);
  ~Door();  // kills what still runs
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& caller() const { return caller_; }
  const std::string& console() const { return console_; }

  // Reads what arrives for up to ms milliseconds; the caller takes at most
  // callerLimit bytes in all (the rest stays unread in the socket).
  void pump(int ms, size_t callerLimit = SIZE_MAX);
  // Waits until the caller's stream holds needle at or after from.
  bool waitCaller(std::string_view needle, int timeoutMs = 5000, size_t from = 0);
  bool waitConsole(std::string_view needle, int timeoutMs = 5000, size_t from = 0);

  void sendCaller(std::string_view bytes);
  void sendConsole(std::string_view bytes);
  // Sends without waiting; returns how many bytes the socket took.
  size_t tryCaller(std::string_view bytes);
  void closeLine();     // the caller hangs up
  void closeConsole();  // the sysop's terminal goes away
  void signal(int sig);

  // Waits for the end (SIGKILL after timeoutMs) and returns the exit code,
  // -1 when it had to be killed, or -100 - n for death by signal n.
  int wait(int timeoutMs = 10000);
  // Milliseconds from the call of markFault to the end of the process.
  int64_t sinceFault() const { return endMs_ - faultMs_; }
  void markFault() { faultMs_ = nowMs(); }

  // The descriptors the process has open now (from /proc).
  int openDescriptors() const;
  // After the end: the pty has the settings it had before the door ran.
  bool terminalRestored(std::string* why) const;
  // After the end: the caller's end of the line reads end of file, so no
  // process holds the door's end any more.
  bool lineReleased();
  // After the end: nothing of the door's process group or session is left.
  bool nothingLeft() const;

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  pid_t group_ = -1;
  int consoleFd_ = -1;
  int lineFd_ = -1;
  int slaveKept_ = -1;
  termios before_{};
  bool haveBefore_ = false;
  int status_ = 0;
  int64_t faultMs_ = 0;
  int64_t endMs_ = 0;
  size_t callerTaken_ = 0;
  bool lineEof_ = false;
  std::string caller_, console_;
};

// Path of the built door program.
std::string program();
// The libfaketime library to preload, or "" when it is not installed.
const std::string& faketimeLibrary();
bool faketimeWorks();

}  // namespace fault
