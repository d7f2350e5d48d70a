// Lines behind the UART: settings, and real descriptors (a socketpair, a
// pty) driven in-process on the test machine. The telnet filter byte by
// byte is in scripts/telnet.script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "door/doorstate.h"
#include "harness/process.h"
#include "harness/screen.h"
#include "pc/serial/line_fd.h"
#include "runtime/dosfile.h"
#include "runtime/textfile.h"
#include "serial/uart.h"
#include "term/input.h"
#include "testkit/testline.h"
#include "testkit/testmachine.h"

namespace {

using pc::LineWiring;
using Kind = pc::LineWiring::Kind;

TEST(LineSettings, ParsesTargetsAndOptions) {
  struct Case {
    const char* text;
    Kind kind;
    const char* where;  // path, host or descriptor
    const char* port;
    int irq;
    bool telnet, utf8;
  };
  const Case cases[] = {
      {"/dev/ttyS1", Kind::Device, "/dev/ttyS1", "", -1, false, false},
      {"/dev/pts/3,irq=10,utf8", Kind::Device, "/dev/pts/3", "", 10, false, true},
      {"fd:7", Kind::Descriptor, "7", "", -1, false, false},
      {"fd:7,telnet", Kind::Descriptor, "7", "", -1, true, false},
      {"stdio", Kind::Stdio, "", "", -1, false, false},
      {"door32:C:\\BBS\\DOOR32.SYS,raw", Kind::Door32, "C:\\BBS\\DOOR32.SYS", "", -1, false, false},
      {"door32:", Kind::Invalid, "", "", -1, false, false},
      {"tcp:bbs.example:23", Kind::Connect, "bbs.example", "23", -1, true, false},
      {"tcp:[::1]:2323,raw", Kind::Connect, "::1", "2323", -1, false, false},
      {"listen:2323", Kind::Listen, "", "2323", -1, true, false},
      {"listen:0.0.0.0:23,utf8,irq=3", Kind::Listen, "0.0.0.0", "23", 3, true, true},
      {"", Kind::Invalid, "", "", -1, false, false},
      {"fd:x", Kind::Invalid, "", "", -1, false, false},
      {"tcp:nohost", Kind::Invalid, "", "", -1, true, false},
      {"/dev/ttyS0,irq=16", Kind::Invalid, "", "", -1, false, false},
      {"/dev/ttyS0,fast", Kind::Invalid, "", "", -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LineWiring s = pc::parseLineWiring(c.text);
    EXPECT_EQ(s.kind, c.kind);
    if (c.kind == Kind::Invalid) {
      EXPECT_FALSE(s.error.empty());
      continue;
    }
    std::string where = c.kind == Kind::Device || c.kind == Kind::Door32 ? s.path
                        : c.kind == Kind::Descriptor                     ? std::to_string(s.fd)
                                                                         : s.host;
    EXPECT_EQ(where, c.where);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.irq, c.irq);
    EXPECT_EQ(s.telnet, c.telnet);
    EXPECT_EQ(s.utf8, c.utf8);
  }
}

// DOOR32.SYS read into a wiring: the descriptor of lines 1 and 2, telnet
// for type 2 unless raw, nothing for a local call, and a reason for every
// file that does not name an open socket or tty.
TEST(LineSettings, Door32FileNamesTheDescriptor) {
  char dirTemplate[] = "/tmp/quelmar-door32-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::string sock = std::to_string(sv[0]);
  int plain = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct Case {
    const char* content;  // nullptr: no file
    const char* options;
    Kind kind;
    bool telnet;
    const char* error;  // part of the reason
  };
  const std::string telnet = "2\r\n" + sock + "\r\nMystic BBS\r\n";
  const std::string serial = "1\n" + sock + "\n";
  const std::string spaced = " 2 \r\n " + sock + "\t\r\n";
  const std::string notSocket = "2\r\n" + std::to_string(plain) + "\r\n";
  const Case cases[] = {
      {telnet.c_str(), "", Kind::Descriptor, true, ""},
      {telnet.c_str(), ",raw", Kind::Descriptor, false, ""},
      {serial.c_str(), "", Kind::Descriptor, false, ""},
      {serial.c_str(), ",telnet", Kind::Descriptor, true, ""},
      {spaced.c_str(), "", Kind::Descriptor, true, ""},
      {"0\r\n0\r\n", "", Kind::Unwired, false, ""},
      {nullptr, "", Kind::Invalid, false, "cannot be read: No such file or directory"},
      {"", "", Kind::Invalid, false, "line 1 must be the connection type 0, 1 or 2, not \"\""},
      {"3\r\n4\r\n", "", Kind::Invalid, false, "line 1 must be the connection type 0, 1 or 2, not \"3\""},
      {"2\r\n", "", Kind::Invalid, false, "line 2 must be the caller's descriptor, not \"\""},
      {"2\r\n\x1b[2Jx\r\n", "", Kind::Invalid, false, "line 2 must be the caller's descriptor, not \"?[2Jx\""},
      {"2\r\n999999\r\n", "", Kind::Invalid, false, "descriptor 999999 is not open"},
      {notSocket.c_str(), "", Kind::Invalid, false, " is neither a socket nor a tty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    std::string file = dir + "/door32.sys";
    ::unlink(file.c_str());
    if (c.content) {
      FILE* f = std::fopen(file.c_str(), "wb");
      std::fputs(c.content, f);
      std::fclose(f);
    }
    // A DOS path in other case finds the file, as drop files are found.
    LineWiring w = pc::parseLineWiring("door32:" + dir + "/DOOR32.SYS" + c.options);
    pc::resolveDoor32(w);
    EXPECT_EQ(w.kind, c.kind) << w.error;
    if (c.kind == Kind::Descriptor) {
      EXPECT_EQ(w.fd, sv[0]);
      EXPECT_EQ(w.telnet, c.telnet);
    }
    if (c.kind == Kind::Invalid) {
      std::string file = c.content ? "/door32.sys: " : "/DOOR32.SYS: ";
      EXPECT_EQ(w.error.rfind("door32.sys " + dir + file, 0), 0u) << w.error;
      EXPECT_NE(w.error.find(c.error), std::string::npos) << w.error;
    }
  }
  ::unlink((dir + "/door32.sys").c_str());
  ::rmdir(dir.c_str());
  ::close(sv[0]);
  ::close(sv[1]);
  ::close(plain);
}

TEST(LineSettings, LockFileNamesFollowTheDevice) {
  EXPECT_EQ(pc::lockFileName("/dev/ttyS0"), "LCK..ttyS0");
  EXPECT_EQ(pc::lockFileName("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(pc::lockFileName("/srv/modems/ttyACM0"), "LCK..ttyACM0");
  // Every name of a device finds the same lock.
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string pty = ::ttyname(slave);
  std::string link = "/tmp/quelmar-modem-" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(pty.c_str(), link.c_str()), 0);
  EXPECT_EQ(pc::lockFileName(link), pc::lockFileName(pty));
  EXPECT_EQ(pc::lockFileName(pty), "LCK..pts_" + pty.substr(9));
  ::unlink(link.c_str());
  ::close(master);
  ::close(slave);
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// A door on the test machine whose COM1 is a real descriptor.
class FdLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetDoorState();
    testkit::putDoorRemoteOnCom1();
  }
  void TearDown() override {
    line.reset();
    if (peer >= 0) ::close(peer);
    if (doorEnd >= 0) ::close(doorEnd);
    resetDoorState();
  }
  void attach(const std::string& setting) {
    line = std::make_unique<pc::FdLine>("COM1", pc::parseLineWiring(setting));
    serial.uart(1).attach(line.get());
  }
  void socketLine(const std::string& options = "") {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    doorEnd = sv[0];
    peer = sv[1];
    attach("fd:" + std::to_string(doorEnd) + options);
  }
  std::string readPeer(size_t atLeast) {
    std::string got;
    char buf[4096];
    while (got.size() < atLeast) {
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t n = ::read(peer, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  void send(std::string_view text) {
    for (char c : text) serialSend(static_cast<uint8_t>(c));
  }

  pc::TestMachine machine;
  pc::TestSerial serial;
  std::unique_ptr<pc::FdLine> line;
  int doorEnd = -1, peer = -1;
};

TEST_F(FdLineTest, SocketCarriesBytesBothWaysExactly) {
  socketLine();
  serialOpen();
  std::string text = "Menu\r\n\x1b[2J\xC9\xCD\xBB\xFF\x01\x03\x1F\x7F\x00end";
  text += '\0';
  send(text);
  pc::pollPoint();
  line->drain(1000);
  EXPECT_EQ(readPeer(text.size()), text);

  ASSERT_EQ(::write(peer, "b\r", 2), 2);
  EXPECT_EQ(doorReadKey(), 'b');
  EXPECT_EQ(doorReadKey(), '\r');
}

// What the door has said leaves before it opens a file (the built
// program's boot installs flushLines as the open pause), with no pump: the
// echo of a key does not wait for the file the key chose.
TEST_F(FdLineTest, QueuedOutputLeavesBeforeAFileIsOpened) {
  socketLine();
  setOpenPauseProc(pc::flushLines);
  for (char c : std::string_view("B\r\n")) line->transmit(static_cast<uint8_t>(c));
  pollfd p{peer, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "sent before the open";
  TextFile f;
  EXPECT_FALSE(f.open("NO-SUCH-FILE.TXT"));
  setOpenPauseProc(nullptr);
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_EQ(readPeer(3), "B\r\n");
}

TEST_F(FdLineTest, DrainOnExitDoesNotWaitForACallerWhoStoppedReading) {
  // The caller reads nothing: the socket fills and the queue stays. The
  // exit drain gives up once nothing has left for half a second, not after
  // its whole time, so a stalled call ends on time.
  socketLine();
  for (int i = 0; i < (2 << 20); ++i) line->transmit(static_cast<uint8_t>('a' + i % 26));
  int64_t start = harness::nowMs();
  line->drain(5000);
  int64_t took = harness::nowMs() - start;
  EXPECT_GE(took, 450);
  EXPECT_LT(took, 2500) << "the drain waited " << took << " ms for a caller who takes nothing";
  EXPECT_GT(line->transmitQueued(), 0u);
}

TEST_F(FdLineTest, Utf8OptionTranslatesCodePage437OnTheWayOut) {
  socketLine(",utf8");
  serialOpen();
  // The glyphs (also the low ones), the controls the PC's console acts on,
  // NUL and DEL as they are, and a home after each full clear; sequences
  // otherwise unchanged.
  std::string text = std::string("\xC9\xCD\xBB A\x1b[0m|\x01\x03\x04\x05\x06\x0E\x10\x18\x19\x1A\x1F|") +
                     "\x07\x08\x09\x0A\x0D|" + std::string("\x00\x7F|", 3) +
                     "\x1b[2J|\x1b[J\x1b[12J\x1b[2;1H\x1b[=2J|\x1b\x1b[2J|\x1b[2\x0D\x4A|\x1b[2\xB0";
  std::string want =
      std::string("\u2554\u2550\u2557 A\x1b[0m|\u263A\u2665\u2666\u2663\u2660\u266B\u25BA\u2191\u2193\u2192\u25BC|") +
      "\x07\x08\x09\x0A\x0D|" + std::string("\x00\x7F|", 3) +
      "\x1b[2J\x1b[H|\x1b[J\x1b[12J\x1b[2;1H\x1b[=2J|\x1b\x1b[2J\x1b[H|\x1b[2\x0D\x4A\x1b[H|\x1b[2\u2591";
  send(text);
  line->drain(1000);
  EXPECT_EQ(harness::esc(readPeer(want.size())), harness::esc(want));
}

// The built program encodes a utf8 line's output in blocks: any cut of the
// same bytes into blocks gives what the byte-at-a-time translation gives.
TEST(Utf8Blocks, AnyCutTranslatesAsByteByByte) {
  std::string text = std::string("Plain text\r\n\xC9\xCD\xBB A\x1b[0m|\x01\x1F\x07\x0A\x0D") + std::string("\x00\x7F|", 3) +
                     "\x1b[2J|\x1b[J\x1b[12J\x1b[=2J|\x1b\x1b[2J|\x1b[2\x0D\x4A|\x1b[2\xB0 more text";
  pc::Utf8CallerTranslator one;
  std::string want;
  for (char c : text) one.translate(static_cast<unsigned char>(c), want);
  for (size_t block = 1; block <= text.size(); ++block) {
    pc::Utf8CallerTranslator t;
    std::string got;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); i += block) t.translate(p + i, std::min(block, text.size() - i), got);
    EXPECT_EQ(harness::esc(got), harness::esc(want)) << "blocks of " << block;
  }
}

// The block path's shortcut outside a sequence, against the scanner byte by
// byte: every byte, alone and after each kind of opener; and no output
// holds 0xFF, which a telnet,utf8 line sends without doubling.
TEST(Utf8Blocks, EveryByteAfterEveryOpenerAsByteByByte) {
  const char* openers[] = {"", "x", "\x1b", "\x1b[", "\x1b[2;", "\x1b[?", "\x1b[1 ", "\x1b(",
                           "\x1bP", "\x1bP1;2|", "\x1b]0;", "\x1b_", "\x1b[2\xB0"};
  for (const char* opener : openers) {
    for (int b = 0; b < 256; ++b) {
      std::string text = std::string(opener) + static_cast<char>(b) + "Jx\xB3\r\n";
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      pc::Utf8CallerTranslator one, block;
      std::string want, got;
      for (size_t i = 0; i < text.size(); ++i) one.translate(p[i], want);
      block.translate(p, text.size(), got);
      ASSERT_EQ(harness::esc(got), harness::esc(want)) << harness::esc(opener) << " then byte " << b;
      ASSERT_EQ(got.find('\xFF'), std::string::npos) << harness::esc(opener) << " then byte " << b;
    }
  }
}

// Telnet lines through the machine's fast window (no port trace), whose
// stage reaches the line in blocks: every byte, IAC doubled on a telnet
// line; on telnet,utf8 what a utf8 line sends, after the same offers.
TEST_F(FdLineTest, TelnetWiringsEncodeBlocksExactly) {
  std::string text;  // longer than a window's room on either line: the window refills
  for (int round = 0; round < 12; ++round)
    for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  text += "\xFF\xFF end \xFF";
  const std::string offers = bytes({255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0});
  std::string doubled, glyphs;
  for (char c : text) doubled += c == '\xFF' ? std::string("\xFF\xFF") : std::string(1, c);
  pc::Utf8CallerTranslator reference;
  for (char c : text) reference.translate(static_cast<unsigned char>(c), glyphs);
  struct Case {
    const char* options;
    std::string want;
  } cases[] = {{",telnet", offers + doubled}, {",telnet,utf8", offers + glyphs}};
  pc::setPortTrace(nullptr);
  pc::allowFastSendInTests(true);
  for (const Case& c : cases) {
    socketLine(c.options);
    serialOpen();
    serialSend(text.data(), text.size());
    EXPECT_NE(pc::fastTransmitter.stage, nullptr) << "the window is open";
    std::string got;
    char buf[4096];
    for (int i = 0; i < 10000 && got.size() < c.want.size(); ++i) {
      pc::pollPoint();
      ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(harness::esc(got), harness::esc(c.want)) << c.options;
    serialClose();
    line.reset();
    ::close(peer);
    ::close(doorEnd);
    peer = doorEnd = -1;
  }
  pc::allowFastSendInTests(false);
}

// A TCP caller who stops reading: the door's queue and the connection's
// unsent bytes hold no more than their shares, and the transmitter stops;
// once the caller reads again the rest comes, in order.
TEST_F(FdLineTest, TcpLineHoldsItsShareUntilTheCallerReads) {
  int lp[2];
  harness::loopbackPair(lp);
  peer = lp[0];
  doorEnd = lp[1];
  int small = 4096;
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  attach("fd:" + std::to_string(doorEnd));
  std::string text;
  for (int i = 0; text.size() < 400000; ++i) text += std::to_string(i) + ' ';
  auto unsent = [&] {
    int q = 0;
    return ::ioctl(doorEnd, SIOCOUTQNSD, &q) == 0 ? static_cast<size_t>(q) : size_t{0};
  };
  std::string got;
  char buf[65536];
  size_t next = 0;
  bool stopped = false;
  for (int round = 0; round < 200000 && got.size() < text.size(); ++round) {
    for (int i = 0; i < 64 && next < text.size() && line->transmitReady(); ++i)
      line->transmit(static_cast<uint8_t>(text[next++]));
    pc::pollPoint();
    ASSERT_LE(line->transmitQueued(), pc::QueuedLine::DefaultTransmitCapacity);
    ASSERT_LE(unsent(), pc::FdLine::KernelQueueBytes);
    if (!stopped) {
      // The caller reads nothing until the transmitter has stopped for a while.
      stopped = round > 2000 && !line->transmitReady();
      continue;
    }
    ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text) << "the text arrived changed";
}

TEST_F(FdLineTest, TelnetOptionNegotiatesAndFilters) {
  socketLine(",telnet");
  serialOpen();
  send("\xFF");
  line->drain(1000);
  EXPECT_EQ(readPeer(14), bytes({255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0, 255, 255}));
  std::string in = bytes({255, 253, 1, 'y', '\r', 0, 'n'});
  ASSERT_EQ(::write(peer, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  EXPECT_EQ(doorReadKey(), 'y');
  EXPECT_EQ(doorReadKey(), '\r');
  EXPECT_EQ(doorReadKey(), 'n');
}

TEST_F(FdLineTest, TelnetAnswersToACallerWhoNeverReadsStayBounded) {
  socketLine(",telnet");
  serialOpen();
  ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
  // Each pair of commands draws two answers (WONT, then WILL again).
  std::string toggles;
  for (int i = 0; i < 1000; ++i) toggles += bytes({255, 254, 3, 255, 253, 3});
  size_t sent = 0;
  for (int round = 0; round < 1000 && sent < 4000000; ++round) {
    ssize_t n = ::send(peer, toggles.data(), toggles.size(), MSG_DONTWAIT);
    if (n > 0) sent += static_cast<size_t>(n);
    for (int i = 0; i < 300; ++i) pc::pollPoint();
    ASSERT_LE(line->transmitQueued(), 2 * pc::QueuedLine::DefaultTransmitCapacity);
  }
  EXPECT_LT(sent, 4000000u) << "the caller's commands wait in the connection";

  // Once the caller reads again, the rest is answered and keys come through.
  bool keySent = false;
  char buf[65536];
  for (int round = 0; round < 20000 && !serialByteWaiting(); ++round) {
    while (::read(peer, buf, sizeof buf) > 0) {
    }
    if (!keySent) keySent = ::send(peer, "k", 1, MSG_DONTWAIT) == 1;
    for (int i = 0; i < 300; ++i) pc::pollPoint();
  }
  ASSERT_TRUE(keySent);
  EXPECT_EQ(doorReadKey(), 'k');
}

TEST_F(FdLineTest, PeerClosingIsCarrierLoss) {
  socketLine();
  serialOpen();
  EXPECT_TRUE(carrierPresent());
  ::close(peer);
  peer = -1;
  int code = pc::exitCodeOf([] { doorReadKey(); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(machine.console().find("Carrier Dropped."), std::string::npos);
}

TEST_F(FdLineTest, StalledReaderEndsTheCallAfterTheStallTime) {
  socketLine();
  int small = 4096;
  ::setsockopt(doorEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  serialOpen();
  int64_t start = machine.clock.localMicros();
  int code = pc::exitCodeOf([&] {
    for (int i = 0; i < 10000000; ++i) serialSend('.');
  });
  double seconds = (machine.clock.localMicros() - start) / 1e6;
  EXPECT_EQ(code, 0);
  EXPECT_NE(machine.console().find("No input for 2 minutes."), std::string::npos);
  EXPECT_GE(seconds, 61);
  EXPECT_LE(seconds, 64);
}

TEST_F(FdLineTest, HangUpShutsTheSocketDown) {
  socketLine();
  serialOpen();
  send("bye");
  hangUp();
  EXPECT_EQ(readPeer(100), "bye") << "the peer sees the end of the stream after the data";
  EXPECT_FALSE(carrierPresent());
}

TEST_F(FdLineTest, DroppedCarriersEndTheKeyWait) {
  socketLine();
  serialOpen();
  pc::setTestIdle([&] {
    machine.clock.advanceToNextTick();
    pc::dropAllCarriers();
  });
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  EXPECT_NE(machine.console().find("Carrier Dropped."), std::string::npos);
}

TEST_F(FdLineTest, PtyLineIsRawAndSeesTheFarSideClose) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  attach(::ptsname(master));
  peer = master;
  serialOpen();
  send("A\r\nB\n");
  line->drain(1000);
  EXPECT_EQ(readPeer(5), "A\r\nB\n") << "no output processing on the line";
  ASSERT_EQ(::write(master, "\r\x03", 2), 2);
  EXPECT_EQ(doorReadKey(), '\r') << "no input processing on the line";
  EXPECT_EQ(doorReadKey(), 3);
  ::close(master);
  peer = -1;
  EXPECT_EQ(pc::exitCodeOf([] { doorReadKey(); }), 0);
  EXPECT_NE(machine.console().find("Carrier Dropped."), std::string::npos);
}

// A pty with a modem standing in for the modem lines a pty lacks: the
// board left DTR and RTS low, carrier and CTS are up.
class ModemPtyLine : public pc::FdLine {
 public:
  using pc::FdLine::FdLine;
  int bits = TIOCM_CAR | TIOCM_CTS | TIOCM_DSR;

 protected:
  bool readModemLines(int& b) override {
    b = bits;
    return true;
  }
  void writeModemLines(int b) override { bits = b; }
};

// The driver sets DTR and RTS before its first look at the line, which
// opens it: the tty gets them when it opens, and every change after.
TEST_F(FdLineTest, DtrAndRtsReachTheTtyFromTheStart) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  peer = master;
  auto modem = std::make_unique<ModemPtyLine>("COM1", pc::parseLineWiring(::ptsname(master)));
  ModemPtyLine& m = *modem;
  line = std::move(modem);
  serial.uart(1).attach(line.get());
  serialOpen();
  ASSERT_TRUE(line->opened());
  EXPECT_EQ(m.bits & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
  EXPECT_TRUE(carrierPresent());
  hangUp();
  EXPECT_EQ(m.bits & (TIOCM_DTR | TIOCM_RTS), 0);
  serialOpen();
  EXPECT_EQ(m.bits & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
}

TEST_F(FdLineTest, LineThatCannotBeOpenedReadsAsNoCarrier) {
  attach("/nonexistent/ttyS9");
  testing::internal::CaptureStderr();
  serialOpen();
  EXPECT_FALSE(carrierPresent());
  EXPECT_FALSE(carrierPresent());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("COM1: cannot open /nonexistent/ttyS9"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "reported once";
}

}  // namespace
