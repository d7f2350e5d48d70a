// Lines to the outside world, chosen by QUELMAR_COMn: a serial device, a
// descriptor the board hands over, standard input and output, a TCP
// connection out, or one caller accepted on a listening socket. A line
// opens on first use, so a port the door never touches is never opened.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

#include "pc/line.h"

namespace pc {

class TelnetFilter;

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

class FdLine : public QueuedLine {
 public:
  // name is how the line is reported ("COM1").
  FdLine(std::string name, LineWiring wiring);
  ~FdLine() override;

  bool pump() override;
  void addPollFds(std::vector<pollfd>& fds) override;
  void setModemControl(bool dtr, bool rts) override;

  // Sends what is queued, waiting at most maxMillis (before exit).
  void drain(int maxMillis);
  // Puts the descriptors back as they were found.
  void restore();

  bool opened() const { return open_; }
  bool failed() const { return failed_; }

 protected:
  void ensureOpen() override;
  void flushTransmit() override;
  bool connectionCarrier() override { return !hasModemLines_ || dcd_; }
  bool connectionClearToSend() override { return !hasModemLines_ || cts_; }
  void encode(uint8_t byte) override;

 private:
  bool openConnection();
  bool openListen();
  bool openConnect();
  int useDescriptorFd(int fd, int accessMode, bool& socket);
  void makeRaw(int fd);
  void fail(const std::string& what, int err);
  bool readAvailable();
  // Telnet answers the caller's negotiation on the way in. While the caller
  // takes none of our output, its bytes wait in the connection, so a
  // caller who sends commands and never reads cannot grow the queue.
  bool repliesBackedUp() const { return telnet_ && tx_.size() >= txCapacity_; }
  void refreshModemStatus();
  void hangUpConnection();

  std::string name_;
  LineWiring wiring_;
  bool tried_ = false;
  bool open_ = false;
  bool failed_ = false;
  int readFd_ = -1;
  int writeFd_ = -1;
  bool readSocket_ = false;
  bool writeSocket_ = false;
  int ownRead_ = -1;  // descriptors this line opened and closes
  int ownWrite_ = -1;
  int flagsFd_ = -1;  // a shared descriptor whose O_NONBLOCK we set
  int savedFlags_ = 0;
  int ttyFd_ = -1;    // a terminal put in raw mode
  termios savedTermios_{};
  bool hasModemLines_ = false;
  bool dcd_ = true;
  bool cts_ = true;
  bool dtr_ = true;
  bool rts_ = true;
  bool forceIo_ = true;
  unsigned quietPumps_ = 0;
  int64_t lastIoMicros_ = 0;
  std::unique_ptr<TelnetFilter> telnet_;
};

}  // namespace pc
