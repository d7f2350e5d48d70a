// Lines to the outside world, chosen by QUELMAR_COMn: a serial device, a
// descriptor the board hands over, standard input and output, a TCP
// connection out, or one caller accepted on a listening socket. A line
// opens on first use, so a port the door never touches is never opened.
//
// The rooms of a line: line_wiring.* (the setting's parser), line_fd.cpp
// (opening descriptors, descriptor I/O, restoring them), line_socket.cpp
// (socket lines), line_tty.cpp (tty lines and modem control).
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "pc/console/console_translate.h"
#include "pc/serial/line.h"
#include "pc/serial/line_lock.h"
#include "pc/serial/line_wiring.h"

namespace pc {

class TelnetFilter;

class FdLine : public QueuedLine {
 public:
  // What the connection's kernel may hold of the door's output that has
  // not left for the caller (a TCP socket's unsent bytes). With the door's own queue it bounds how far a
  // listing runs on after the caller's key, as a UART's few bytes do.
  static constexpr size_t KernelQueueBytes = 4096;
  // A serial device holds about a quarter of a second of its speed, and
  // the door's queue as much again; never less than TtyQueueMinimum, above
  // the 256 bytes below which a tty reports room.
  static constexpr size_t TtyQueueMinimum = 512;

  // name is how the line is reported ("COM1").
  FdLine(std::string name, LineWiring wiring);
  ~FdLine() override;

  bool pump() override;
  void addPollFds(std::vector<pollfd>& fds) override;
  void setModemControl(bool dtr, bool rts) override;

  // Sends what is queued, waiting at most maxMillis (before exit); a socket
  // or pipe that takes nothing for StalledDrainMicros ends the wait.
  void drain(int maxMillis);
  static constexpr int64_t StalledDrainMicros = 500000;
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
  // The modem lines of the tty (TIOCMGET, TIOCMSET); tests stand in a
  // modem for a pty, which has none.
  virtual bool readModemLines(int& bits);
  virtual void writeModemLines(int bits);
  void beforeWait() override;
  void encodeBlock(const char* bytes, size_t n) override;
  // A code page 437 glyph becomes three bytes of UTF-8, the J of a clear
  // four; telnet doubles 0xFF, which UTF-8 never holds.
  size_t encodedGrowth() const override { return wiring_.utf8 ? 4 : telnet_ ? 2 : 1; }

 private:
  bool openConnection();
  bool openDevice();
  bool openListen();
  bool openConnect();
  int useDescriptorFd(int fd, int accessMode, bool& socket);
  void makeRaw(int fd);
  // Keeps the kernel's queue for the line small (restore() undoes it).
  void boundKernelQueue();
  // Bytes the kernel may take now without holding more than its share.
  size_t kernelRoom();
  // Writes what the queue holds, as far as the kernel takes it; false when
  // the kernel took less than all of it.
  bool writeQueued();
  void sendWithoutDelay(int fd);
  // Reports a failure on standard error and marks the line failed.
  void fail(const std::string& what, int err);
  bool readAvailable();
  void encodePending() { takeStage(); }
  void noticeHangUp();
  // Telnet answers the caller's negotiation on the way in. While the caller
  // takes none of our output, its bytes wait in the connection, so a
  // caller who sends commands and never reads cannot grow the queue.
  bool repliesBackedUp() const { return telnet_ && tx_.size() >= txCapacity_; }
  void refreshModemStatus();
  // Sets DTR and RTS on the tty as the UART drives them.
  void applyModemControl();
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
  int noDelayFd_ = -1;      // a board's TCP socket we set TCP_NODELAY on
  int lowatFd_ = -1;        // a TCP socket we set TCP_NOTSENT_LOWAT on, and its setting
  int savedLowat_ = 0;
  // How the kernel's queue is measured: not, by a TCP socket's unsent
  // bytes, or by a tty's output queue.
  enum class Backlog { None, TcpUnsent, Tty };
  Backlog backlog_ = Backlog::None;
  size_t kernelBudget_ = 0;
  // The kernel took no more at the last write: the door's polls of a full
  // transmitter cost no system call until the next pump.
  bool writeBlocked_ = false;
  int ttyFd_ = -1;          // a terminal put in raw mode
  bool exclusive_ = false;  // ownRead_ is a tty we set TIOCEXCL on
  LineLock lock_;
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
  Utf8CallerTranslator toCaller_;  // a utf8 line's CP437 glyphs and clears
};

}  // namespace pc
