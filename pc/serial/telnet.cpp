#include "pc/serial/telnet.h"

#include <libtelnet.h>

#include <cstring>

namespace pc {
namespace {

// What the door will do and wants the client to do; everything else the
// client asks for is refused.
const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetFilter::TelnetFilter(std::string& wire)
    : wire_(wire), telnet_(telnet_init(options, &TelnetFilter::onEvent, 0, this)) {}

TelnetFilter::~TelnetFilter() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetFilter::negotiate() {
  if (!telnet_) return;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetFilter::receive(const uint8_t* bytes, size_t n, std::string& data) {
  if (!telnet_) {
    data.append(reinterpret_cast<const char*>(bytes), n);
    return;
  }
  neutralise(bytes, n);
  data_ = &data;
  telnet_recv(telnet_, in_.data(), in_.size());
  data_ = nullptr;
}

// libtelnet starts to inflate everything that follows a COMPRESS2
// subnegotiation from the peer, although the door never agreed to it: a
// caller could make the door decompress its input (a few kilobytes become
// megabytes of keys), or lose it to a broken stream. The option byte of
// such a subnegotiation is made BINARY, which means nothing there and is
// dropped. And libtelnet's recovery from IAC and a stray byte inside a
// subnegotiation loses or passes bytes depending on where reads end; the
// subnegotiation is ended with IAC SE first instead, and IAC and the byte
// follow as a command, which libtelnet reads the same whatever the reads.
void TelnetFilter::neutralise(const uint8_t* bytes, size_t n) {
  in_.clear();
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    switch (scan_) {
      case Scan::Data:
        if (b == TELNET_IAC) scan_ = Scan::Iac;
        break;
      case Scan::Sb:
        if (b == TELNET_IAC) scan_ = Scan::SbIac;
        break;
      case Scan::SbIac:
        if (b == TELNET_SE) {
          scan_ = Scan::Data;
        } else if (b == TELNET_IAC) {
          scan_ = Scan::Sb;
        } else {
          // IAC SE after the IAC already passed, then IAC and the stray
          // byte again, read as a command outside the subnegotiation.
          in_ += static_cast<char>(TELNET_SE);
          in_ += static_cast<char>(TELNET_IAC);
          scan_ = Scan::Iac;
          --i;
          continue;
        }
        break;
      case Scan::Iac:
        scan_ = b == TELNET_SB                           ? Scan::SbOption
                : (b >= TELNET_WILL && b <= TELNET_DONT) ? Scan::Option
                                                         : Scan::Data;
        break;
      case Scan::Option: scan_ = Scan::Data; break;
      case Scan::SbOption:
        if (b == TELNET_TELOPT_COMPRESS2) b = TELNET_TELOPT_BINARY;
        scan_ = Scan::Sb;
        break;
    }
    in_ += static_cast<char>(b);
  }
}

// What telnet_send does with the door's binary stream (nothing is
// compressed on the way out), in one pass into the wire.
void TelnetFilter::send(const uint8_t* bytes, size_t n) {
  const char* p = reinterpret_cast<const char*>(bytes);
  const char* end = p + n;
  if (!telnet_) {
    wire_.append(p, end);
    return;
  }
  while (p < end) {
    const void* iac = std::memchr(p, TELNET_IAC, static_cast<size_t>(end - p));
    if (!iac) {
      wire_.append(p, end);
      return;
    }
    const char* at = static_cast<const char*>(iac) + 1;
    wire_.append(p, at);
    wire_ += static_cast<char>(TELNET_IAC);
    p = at;
  }
}

void TelnetFilter::received(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = bytes[i];
    // The second byte of a CR LF or CR NUL Enter is not a key.
    if (afterCr_ && (c == '\n' || c == '\0')) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    if (data_) data_->push_back(c);
  }
}

void TelnetFilter::onEvent(telnet_t*, telnet_event_t* ev, void* self) {
  auto* f = static_cast<TelnetFilter*>(self);
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (!f->skippingSubnegotiation_) f->received(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      // A subnegotiation longer than libtelnet holds: it gives up and would
      // pass the rest as data. It is still garbage up to its IAC SE. (Told
      // by the message: the error code field does not line up between
      // libtelnet versions.)
      if (ev->error.msg && std::strstr(ev->error.msg, "buffer size limit"))
        f->skippingSubnegotiation_ = true;
      break;
    case TELNET_EV_IAC:
      if (ev->iac.cmd == TELNET_SE) f->skippingSubnegotiation_ = false;
      break;
    case TELNET_EV_SEND: f->wire_.append(ev->data.buffer, ev->data.size); break;
    default:
      // Negotiation answers go out through TELNET_EV_SEND; subnegotiations,
      // warnings and errors (a caller's garbage) are dropped.
      break;
  }
}

}  // namespace pc
