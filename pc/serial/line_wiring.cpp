/*
 * Turns the text of a line's setting into a LineWiring without opening or checking anything on the
 * system. The text is split at commas; the first part picks the kind and its defaults, and the
 * rest are applied afterwards, so an option can override a default. Any error ends the parse with
 * kind Invalid and a reason in error.
 */
#include "pc/serial/line_wiring.h"

#include <vector>

namespace pc {
namespace {

// Words of a wiring are matched without regard to case ("Raw", "TCP:").
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only a is folded to lower case, so b must already be lower case, as the words passed in this
    // file are.
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && same(s.substr(0, prefix.size()), prefix);
}

bool parseNumber(std::string_view s, int& out, int max) {
  // Nine digits at most, 999999999, fit an int, so the sum below cannot overflow. On failure out
  // keeps its old value.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

// "HOST:PORT", "[v6]:PORT"; with hostOptional also "PORT".
bool splitHostPort(std::string_view s, bool hostOptional, std::string& host, std::string& port) {
  // The last colon divides, so "[::1]:23" gives host "::1" and port "23" although the address has
  // colons itself.
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) {
    if (!hostOptional) return false;
    host.clear();
    // "5000" alone becomes the port with an empty host, which openListen() takes as loopback.
    port = std::string(s);
  } else {
    std::string_view h = s.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    host = std::string(h);
    port = std::string(s.substr(colon + 1));
    if (host.empty() && !hostOptional) return false;
  }
  return !port.empty();
}

// A TCP port: a number from 1 to 65535 (0 would take any free port, and a
// larger number would wrap around to another port).
bool validPort(const std::string& port) {
  int n = 0;
  return parseNumber(port, n, 65535) && n >= 1;
}

}  // namespace

LineWiring parseLineWiring(std::string_view text) {
  LineWiring s;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // There is at least one part even for empty text, so parts[0] below exists. A doubled or
    // trailing comma gives an empty part, refused later as an unknown option.
    parts.push_back(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string_view target = parts[0];
  // Marks the wiring Invalid and returns a copy of it; fields parsed before the error keep their
  // values.
  auto invalid = [&](std::string why) {
    s.kind = LineWiring::Kind::Invalid;
    s.error = std::move(why);
    return s;
  };
  if (same(target, "stdio")) {
    s.kind = LineWiring::Kind::Stdio;
  } else if (startsWith(target, "fd:")) {
    s.kind = LineWiring::Kind::Descriptor;
    if (!parseNumber(target.substr(3), s.fd, 1 << 20))
      return invalid("bad descriptor number in \"" + std::string(target) + "\"");
  } else if (startsWith(target, "door32:")) {
    s.kind = LineWiring::Kind::Door32;
    s.path = std::string(target.substr(7));
    if (s.path.empty()) return invalid("expected door32:PATH, got \"" + std::string(target) + "\"");
  } else if (startsWith(target, "tcp:")) {
    s.kind = LineWiring::Kind::Connect;
    s.telnet = true;
    if (!splitHostPort(target.substr(4), false, s.host, s.port))
      return invalid("expected tcp:HOST:PORT, got \"" + std::string(target) + "\"");
  } else if (startsWith(target, "listen:")) {
    s.kind = LineWiring::Kind::Listen;
    s.telnet = true;
    if (!splitHostPort(target.substr(7), true, s.host, s.port))
      return invalid("expected listen:[HOST:]PORT, got \"" + std::string(target) + "\"");
  } else if (!target.empty()) {
    // Any other text is taken as a device path, so a misspelled "tpc:host:23" is accepted here and
    // can fail only when it is used.
    s.kind = LineWiring::Kind::Device;
    s.path = std::string(target);
  } else {
    return invalid("no line given");
  }
  bool network = s.kind == LineWiring::Kind::Connect || s.kind == LineWiring::Kind::Listen;
  // A service name such as "tcp:host:telnet" is refused too, since the port must be a number.
  if (network && !validPort(s.port))
    return invalid("port must be 1 to 65535, got \"" + std::string(target) + "\"");
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view o = parts[i];
    if (same(o, "telnet")) {
      // The last of telnet and raw wins. telnetGiven tells a choice made by the user from a
      // default, which resolveDoor32 needs to know.
      s.telnet = s.telnetGiven = true;
    } else if (same(o, "raw")) {
      s.telnet = false;
      s.telnetGiven = true;
    } else if (same(o, "utf8")) {
      s.utf8 = true;
    } else if (startsWith(o, "irq=")) {
      // On failure irq keeps -1. The range covers the sixteen lines of the two interrupt
      // controllers.
      if (!parseNumber(o.substr(4), s.irq, 15))
        return invalid("irq must be 0 to 15, got \"" + std::string(o) + "\"");
    } else {
      return invalid("unknown option \"" + std::string(o) +
                     "\" (it takes telnet, raw, utf8, irq=N)");
    }
  }
  return s;
}

}  // namespace pc
