// A sysop's terminal that stops reading (paused, a stalled session, a pane
// in copy mode) during a nonstop listing: the door goes on serving the
// caller, and the caller hanging up or the board's SIGHUP or SIGTERM ends it
// within about a second, exit code 0, terminal restored.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "harness/door.h"

namespace {

using harness::Door;
using harness::DoorOptions;

enum class Fault { HangUp, Hup, Term };

std::string faultName(const testing::TestParamInfo<Fault>& info) {
  switch (info.param) {
    case Fault::HangUp: return "CallerHangsUp";
    case Fault::Hup: return "Sighup";
    case Fault::Term: return "Sigterm";
  }
  return "?";
}

class StalledConsole : public testing::TestWithParam<Fault> {};

TEST_P(StalledConsole, TheCallGoesOnAndEndsWithinASecond) {
  harness::TempDir dir;
  dir.write("DOOR.SYS", "Test Caller\r\n1\r\nx\r\n40\r\n");
  dir.write("MENU.CFG", "Stall Board\r\nFiles\r\nA long file\r\nLONG.TXT\r\n");
  std::string line(78, 'x');
  std::string text;
  for (int i = 0; i < 100000; ++i) text += line + "\r\n";  // 8 MB
  dir.write("LONG.TXT", text);

  DoorOptions o;
  o.args = {"/D", "/J:MENU.CFG"};
  o.cwd = dir.path();
  Door d(o);
  ASSERT_TRUE(d.waitCaller("[Y/N] "));
  d.sendCaller("Y");
  ASSERT_TRUE(d.waitCaller("SELECT: "));
  d.sendCaller("A");
  ASSERT_TRUE(d.waitCaller(" to continue?"));
  ASSERT_TRUE(d.waitConsole(" to continue?"));
  d.stopReadingConsole();
  size_t before = d.caller().size();
  d.sendCaller("N");  // nonstop

  // Far more than the console's pty and the door's queue hold reaches the
  // caller: the listing did not stop with the console.
  for (int i = 0; i < 300 && d.caller().size() < before + 2000000; ++i) d.pump(20);
  EXPECT_GE(d.caller().size(), before + 2000000) << "the listing stopped with the console";

  d.markFault();
  switch (GetParam()) {
    case Fault::HangUp: d.hangUpLine(); break;
    case Fault::Hup: d.signal(SIGHUP); break;
    case Fault::Term: d.signal(SIGTERM); break;
  }
  EXPECT_EQ(d.wait(5000), 0);
  EXPECT_LE(d.sinceFault(), 1500);
  std::string why;
  EXPECT_TRUE(d.terminalRestored(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Faults, StalledConsole, testing::Values(Fault::HangUp, Fault::Hup, Fault::Term), faultName);

}  // namespace
