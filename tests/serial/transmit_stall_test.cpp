// A whole call on the test machine whose caller stops reading in the
// middle of a long nonstop listing: the door's transmit wait ends the call
// 60 seconds of fake time later with the time-out screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>

#include "app/menu.h"
#include "door/doorstate.h"
#include "e2e/expect.h"
#include "runtime/cmdline.h"
#include "testkit/testline.h"
#include "testkit/testmachine.h"

namespace {

// A test line whose caller stops reading once it has been sent a given
// number of bytes after being armed.
class StallingLine : public pc::TestLine {
 public:
  void arm(size_t bytes) {
    left_ = bytes;
    armed_ = true;
  }
  void transmit(uint8_t byte) override {
    pc::TestLine::transmit(byte);
    if (armed_ && left_ > 0 && --left_ == 0) {
      stallTransmitter(true);
      stalled = true;
    }
  }
  bool stalled = false;

 private:
  size_t left_ = 0;
  bool armed_ = false;
};

TEST(StalledCaller, LongListingEndsSixtySecondsAfterTheCallerStopsReading) {
  pc::TestMachine machine;
  pc::TestSerial serial;
  StallingLine caller;
  serial.uart(1).attach(&caller);
  resetDoorState();
  resetMenuState();

  auto dir = std::filesystem::temp_directory_path() / ("quelmar-stall-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f << bytes;
    std::string p = (dir / name).string();
    std::replace(p.begin(), p.end(), '/', '\\');  // a "/" would end the switch
    return p;
  };
  expect::Menu menu{"Board", "Title", {{"Long", write("LONG.TXT", expect::dosText(expect::numberedLines(5000)))}}};
  std::string cfg = write("MENU.CFG", menu.file());
  setCommandLine(std::vector<std::string>{"QUELMAR.EXE", "/C:1", "/N:Test_Caller", "/Z:40", "/J:" + cfg});

  // One key each time the door waits: the colour answer, the choice, and
  // nonstop at the first MORE prompt; 3000 bytes into the nonstop listing
  // the caller stops reading.
  std::deque<std::string> keys = {"Y", "a", "N"};
  int64_t stalledAt = -1;
  pc::setTestIdle([&] {
    if (caller.stalled && stalledAt < 0) stalledAt = machine.clock.localMicros();
    machine.clock.advanceToNextTick();
    if (keys.empty()) return;
    caller.push(keys.front());
    if (keys.front() == "N") caller.arm(3000);
    keys.pop_front();
  });
  int code = pc::exitCodeOf([] { runDoor(); });
  pc::setTestIdle(nullptr);
  double seconds = (machine.clock.localMicros() - stalledAt) / 1e6;

  EXPECT_EQ(code, 0);
  ASSERT_GE(stalledAt, 0) << "the caller never stopped reading";
  EXPECT_TRUE(keys.empty());
  // secondsElapsed of 60 first holds at 61 whole seconds; the test runs
  // every 1000 polls, and the test machine moves one tick per idle wait.
  EXPECT_GE(seconds, 61.0);
  EXPECT_LE(seconds, 64.0);
  std::string screen = machine.screen();
  EXPECT_NE(screen.find("Program timeout.  No input for 2 minutes."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Returning control to BBS."), std::string::npos) << screen;
  // The caller got the start of the listing, and no bell: this was not a
  // key wait.
  std::string sent = caller.takeSent();
  EXPECT_NE(sent.find("Line 100 of 5000\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("Line 5000 of 5000"), std::string::npos);
  EXPECT_EQ(sent.find('\a'), std::string::npos);

  serial.uart(1).attach(&serial.line(1));
  resetMenuState();
  resetDoorState();
  std::filesystem::remove_all(dir);
}

}  // namespace
