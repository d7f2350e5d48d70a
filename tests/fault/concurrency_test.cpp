// Many doors at once: fifty nodes that fail at start-up together append to
// one error log without tearing an entry, and fifty remote calls on socket
// lines run the whole scripted session side by side, each with the exact
// bytes of a call made alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faultsession.h"

namespace fault {
namespace {

const int Doors = getenv("FAULT_DOORS") ? atoi(getenv("FAULT_DOORS")) : 50;

// A start gate: every door is forked and waits; closing the gate starts
// them all at the same moment.
struct Gate {
  int fds[2] = {-1, -1};
  Gate() {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  }
  ~Gate() { open(); }
  void apply(Options& o) const {
    o.gateFd = fds[0];
    o.gateWriteFd = fds[1];
  }
  void open() {
    for (int& fd : fds) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
};

std::vector<std::string> splitLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(log.substr(at, end - at));
  if (at != log.size()) lines.push_back("<unterminated> " + log.substr(at));
  return lines;
}

TEST(Concurrency, FiftyFatalErrorsAppendWholeEntriesToOneLog) {
  Board board;
  Gate gate;
  std::vector<std::unique_ptr<Door>> doors;
  for (int i = 0; i < Doors; ++i) {
    Options o;
    o.args = {"/L", "/X"};  // an unknown switch: error 2
    o.cwd = board.dir();
    o.line = harness::LineKind::None;
    o.console = false;
    gate.apply(o);
    doors.push_back(std::make_unique<Door>(o));
  }
  gate.open();
  for (auto& d : doors) EXPECT_EQ(d->wait(20000), 0);

  std::ifstream in(board.file("QUELMAR.ERR"), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> lines = splitLines(ss.str());
  ASSERT_EQ(lines.size(), 4u * Doors);
  const std::regex stampLine(
      "Abnormal termination of program at[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}  [0-9]{1,2}/[0-9]{1,2}/[0-9]{4}\\.");
  for (int e = 0; e < Doors; ++e) {
    SCOPED_TRACE("entry " + std::to_string(e));
    const std::string& stamp = lines[4 * e];
    EXPECT_TRUE(std::regex_match(stamp, stampLine)) << stamp;
    EXPECT_EQ(lines[4 * e + 1], "ERROR 2");
    EXPECT_EQ(lines[4 * e + 2], "Unknown or incorrect argument on command line.");
    EXPECT_EQ(lines[4 * e + 3], "");
  }
}

TEST(Concurrency, FiftyRemoteCallsAtOnce) {
  if (!faketimeWorks()) GTEST_SKIP() << "libfaketime is not installed";
  const std::string& ref = referenceSession();
  ASSERT_FALSE(ref.empty());
  Board board;
  Gate gate;
  std::vector<std::unique_ptr<Door>> doors;
  for (int i = 0; i < Doors; ++i) {
    Options o;
    o.args = remoteArgs();
    o.cwd = board.dir();
    o.fakeTime = fixedClock();
    gate.apply(o);
    doors.push_back(std::make_unique<Door>(o));
  }
  gate.open();
  std::vector<int> reached(Doors, -2), codes(Doors, -2);
  std::vector<std::thread> callers;
  for (int i = 0; i < Doors; ++i)
    callers.emplace_back([&, i] {
      reached[i] = play(*doors[i], 0, static_cast<int>(Session.size()), false, SIZE_MAX, 30000);
      codes[i] = doors[i]->wait(30000);
      doors[i]->lineReleased();
    });
  for (auto& t : callers) t.join();
  for (int i = 0; i < Doors; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(reached[i], static_cast<int>(Session.size()));
    EXPECT_EQ(codes[i], 0);
    EXPECT_TRUE(doors[i]->caller() == ref) << "got " << doors[i]->caller().size() << " bytes, want " << ref.size();
    std::string why;
    EXPECT_TRUE(doors[i]->terminalRestored(&why)) << why;
    EXPECT_TRUE(doors[i]->nothingLeft());
  }
}

}  // namespace
}  // namespace fault
