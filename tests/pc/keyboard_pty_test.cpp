// The keyboard and console of the built program on a real pty: raw mode
// while it runs, an xterm function-key sequence read as the BIOS key, the
// terminal's settings exactly as they were after every way out, and the
// CPU a waiting door uses.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "harness/door.h"

namespace {

using harness::sameSettings;

class Probe {
 public:
  explicit Probe(const char* mode) {
    harness::openConsolePty(master_, slave_);
    tcgetattr(slave_, &before);
    harness::Spawn s;
    s.argv = {KEYBOARD_PROBE, mode};
    s.env = harness::childEnvironment({});
    s.console = slave_;
    proc_.start(s);
    // The test keeps its own descriptor on the slave, so the terminal's
    // settings can still be read after the probe has gone.
  }
  ~Probe() {
    proc_.kill();
    close(master_);
    close(slave_);
  }

  bool waitFor(const std::string& needle, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output.find(needle) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return output.find(needle) != std::string::npos;
      output.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  termios now() const {
    termios t;
    tcgetattr(slave_, &t);
    return t;
  }
  // The exit status (harness/process.h).
  int wait(int ms = 5000) {
    return proc_.wait(ms, [this](int step) { waitFor("\x01never", step); });
  }
  pid_t pid() const { return proc_.pid(); }

  termios before;
  std::string output;

 private:
  int master_ = -1, slave_ = -1;
  harness::Process proc_;
};

TEST(KeyboardPty, RawModeF10AndExactRestore) {
  Probe p("key");
  ASSERT_TRUE(p.waitFor("READY"));
  termios during = p.now();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u);
  p.send("\x1b[21~");
  ASSERT_TRUE(p.waitFor("KEY 00 44"));
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(sameSettings(p.before, p.now()));
}

TEST(KeyboardPty, ALoneEscapeIsTheEscapeKey) {
  Probe p("key");
  ASSERT_TRUE(p.waitFor("READY"));
  p.send("\x1b");
  ASSERT_TRUE(p.waitFor("KEY 1B 01"));
  EXPECT_EQ(p.wait(), 0);
}

TEST(KeyboardPty, SignalsEndTheProgramWithTheTerminalRestored) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    Probe p("wait");
    ASSERT_TRUE(p.waitFor("READY"));
    EXPECT_FALSE(sameSettings(p.before, p.now()));
    kill(p.pid(), sig);
    EXPECT_EQ(p.wait(), 0) << strsignal(sig);
    EXPECT_TRUE(sameSettings(p.before, p.now())) << strsignal(sig);
  }
}

TEST(KeyboardPty, CtrlCOnTheConsoleEndsTheProgram) {
  Probe p("wait");
  ASSERT_TRUE(p.waitFor("READY"));
  p.send("\x03");
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(sameSettings(p.before, p.now()));
}

TEST(KeyboardPty, AWaitingDoorUsesUnderOnePercentOfACore) {
  Probe p("idle");
  ASSERT_TRUE(p.waitFor("READY"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  p.send("x");
  ASSERT_TRUE(p.waitFor("WALL "));
  ASSERT_TRUE(p.waitFor("\r\n"));
  long long cpu = 0, wall = 0;
  auto at = p.output.find("CPU ");
  ASSERT_EQ(sscanf(p.output.c_str() + at, "CPU %lld WALL %lld", &cpu, &wall), 2);
  EXPECT_GE(wall, 1900000);
  EXPECT_LT(cpu * 100, wall) << "cpu " << cpu << " us in " << wall << " us";
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
