// The wiring of a line, as QUELMAR_COMn gives it: "TARGET[,option...]".
// TARGET is a serial device, fd:N (a descriptor the board hands over),
// stdio, tcp:HOST:PORT (a connection out) or listen:[HOST:]PORT (one caller
// accepted); the options are telnet, raw, utf8 and irq=N.
#pragma once

#include <string>
#include <string_view>

namespace pc {

struct LineWiring {
  enum class Kind { Device, Descriptor, Stdio, Connect, Listen, Invalid };
  Kind kind = Kind::Invalid;
  std::string path;  // Device
  int fd = -1;       // Descriptor
  std::string host;  // Connect, Listen ("" for Listen: loopback)
  std::string port;  // Connect, Listen
  int irq = -1;      // irq=N, or -1 for the port's own
  bool telnet = false;
  bool utf8 = false;
  std::string error;  // why the setting is unusable (Invalid)
};

// Parses "TARGET[,option...]". Telnet is on by default for tcp: and listen:.
LineWiring parseLineWiring(std::string_view text);

}  // namespace pc
