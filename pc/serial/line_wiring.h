// The wiring of a line, as QUELMAR_COMn gives it: "TARGET[,option...]".
// TARGET is a serial device, fd:N (a descriptor the board hands over),
// door32:PATH (the descriptor a DOOR32.SYS names), stdio, tcp:HOST:PORT (a
// connection out) or listen:[HOST:]PORT (one caller accepted); the options
// are telnet, raw, utf8 and irq=N.
#pragma once

#include <string>
#include <string_view>

namespace pc {

struct LineWiring {
  // Door32 is read into Descriptor or Unwired (a local call: no line) at
  // boot, by resolveDoor32.
  enum class Kind { Device, Descriptor, Door32, Stdio, Connect, Listen, Unwired, Invalid };
  Kind kind = Kind::Invalid;
  std::string path;  // Device; Door32: the file, a DOS or host path
  int fd = -1;       // Descriptor
  std::string host;  // Connect, Listen ("" for Listen: loopback)
  std::string port;  // Connect, Listen
  int irq = -1;      // irq=N, or -1 for the port's own
  bool telnet = false;
  bool telnetGiven = false;  // telnet or raw was among the options
  bool utf8 = false;
  std::string error;  // why the setting is unusable (Invalid), or why nothing is wired (Unwired)
};

// Parses "TARGET[,option...]". Telnet is on by default for tcp: and listen:.
LineWiring parseLineWiring(std::string_view text);

// Reads the DOOR32.SYS of a Door32 wiring: line 1 the connection type (0
// local, 1 serial, 2 telnet: telnet handling on unless raw was given), line
// 2 the descriptor of the caller's socket or tty, which must be open. Makes
// the wiring a Descriptor, Unwired for a local call (a door that uses the
// port anyway finds no carrier, and the reason is reported), or Invalid with
// the reason.
void resolveDoor32(LineWiring& wiring);

}  // namespace pc
