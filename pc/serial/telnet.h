// Telnet on a caller's connection, through libtelnet: the door offers to
// echo, to suppress go-ahead and binary both ways, so a telnet client goes
// to character-at-a-time mode and leaves the echo to the door. Commands are
// stripped from what the caller sends, 0xFF is doubled on the way out, and
// a client's Enter (CR LF or CR NUL) reaches the door as one CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace pc {

class TelnetFilter {
 public:
  // Bytes for the wire are appended to wire.
  explicit TelnetFilter(std::string& wire);
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // The door's opening offers.
  void negotiate();
  // Bytes from the wire: the caller's data is appended to data.
  void receive(const uint8_t* bytes, size_t n, std::string& data);
  // Door bytes to the wire, escaped.
  void send(const uint8_t* bytes, size_t n);

 private:
  static void onEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void received(const char* bytes, size_t n);

  // The caller's bytes as libtelnet should see them (into in_): an option
  // that it would act on unasked becomes one it ignores, and a broken
  // subnegotiation is ended before the byte that broke it.
  void neutralise(const uint8_t* bytes, size_t n);

  std::string& wire_;
  std::string in_;
  enum class Scan { Data, Iac, Option, SbOption, Sb, SbIac };
  Scan scan_ = Scan::Data;
  std::string* data_ = nullptr;
  telnet_t* telnet_;
  bool afterCr_ = false;
  bool skippingSubnegotiation_ = false;
};

}  // namespace pc
