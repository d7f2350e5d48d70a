// Start-up as a process: the probe program runs in an empty directory, its
// standard output is captured, and the log file and exit code are checked.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/process.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string out;
};

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quelmar-probe-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The probe in the directory, its output on outFd, its exit status
  // (harness/process.h) read by wait().
  std::unique_ptr<harness::Process> start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                          int outFd, const std::vector<std::string>& wrapper = {}) {
    harness::Spawn s;
    s.argv = wrapper;
    s.argv.push_back(STARTUP_PROBE);
    for (const auto& a : args) s.argv.push_back(a);
    bool preloaded = !wrapper.empty();
    for (const auto& e : env) preloaded = preloaded || e.starts_with("LD_PRELOAD=");
    s.env = harness::childEnvironment(env, preloaded);
    s.cwd = dir;
    s.out = outFd;
    s.err = 2;
    s.fileSizeLimit = fileSizeLimit;
    return std::make_unique<harness::Process>(s);
  }

  // libfaketime preloaded into the probe, at a fixed UTC clock. (The faketime
  // program's shared semaphore may collide with one a killed run left.)
  static std::vector<std::string> fakeClock(const std::string& at) {
    return {"TZ=UTC", "LD_PRELOAD=" + harness::faketimeLibrary(), "FAKETIME=" + at};
  }

  Outcome runProbe(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::vector<std::string>& wrapper = {}) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    auto probe = start(args, env, p[1], wrapper);
    ::close(p[1]);
    Outcome o;
    char buf[4096];
    // Until the probe's end closes the pipe, ten seconds at most.
    for (int64_t end = harness::nowMs() + 10000; harness::nowMs() < end;) {
      pollfd pf{p[0], POLLIN, 0};
      if (::poll(&pf, 1, 100) <= 0) continue;
      ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      o.out.append(buf, static_cast<size_t>(n));
    }
    ::close(p[0]);
    o.exitCode = probe->wait(10000);
    return o;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(fs::path(dir) / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(fs::path(dir) / name, std::ios::binary) << bytes;
  }

  std::string dir;
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

const char* const ExpectedScreen =
    "\x1b[2J"
    "QUELMAR version 1.0.\r\n"
    "This program is built on a small door runtime for DOS bulletin boards.\r\n"
    "The runtime checks the command line and the drop file before the door\r\n"
    "starts, and stops here when something in them is not as it expects.\r\n"
    "\r\n"
    "Abnormal termination of program:\r\n"
    "\r\n"
    "ERROR 2\r\n"
    "Unknown or incorrect argument on command line.\r\n"
    "\r\n"
    "Check TREVALIN.DOC for proper installation of this program.\r\n"
    "Report error message to SysOp.\r\n"
    "\r\n"
    "Error saved in QUELMAR.ERR.\r\n"
    "Now returning to BBS.\r\n";

const std::regex EntryPattern(
    "Abnormal termination of program at([1-9]?[0-9]):([1-5]?[0-9]):([1-5]?[0-9])  "
    "(1[0-2]|[1-9])/(3[01]|[12][0-9]|[1-9])/([0-9]{4})\\.\r\n"
    "ERROR 2\r\n"
    "Unknown or incorrect argument on command line\\.\r\n"
    "\r\n");

TEST_F(ProbeTest, BadCommandLineInAnEmptyDirectory) {
  Outcome o = runProbe({"-L"});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, ExpectedScreen);
  std::string log = read("QUELMAR.ERR");
  EXPECT_TRUE(std::regex_match(log, EntryPattern)) << log;
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), fs::directory_iterator()).size(), 1u);
}

TEST_F(ProbeTest, ALogEntryThatDoesNotFitIsNotWrittenAtAll) {
  // A log that already holds another node's entry, on a disk with room for
  // none, part, or all but one byte of this one (a size limit stands in
  // for the full disk): the log keeps exactly what it held, and the write
  // failure is runtime error 101.
  // Every run reads the same clock, so each entry has the length of the
  // first one that the room is measured from.
  if (harness::faketimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed";
  const std::vector<std::string> env = fakeClock("@2026-06-01 10:00:00");
  const std::string earlier = "Abnormal termination of program at9:0:0  1/1/2026.\r\nERROR 3\r\n\r\n";
  runProbe({"-L"}, env);
  std::string entry = read("QUELMAR.ERR");
  ASSERT_TRUE(std::regex_match(entry, EntryPattern)) << entry;
  for (size_t room : {size_t{0}, size_t{40}, entry.size() - 1}) {
    SCOPED_TRACE(room);
    put("QUELMAR.ERR", earlier);
    fileSizeLimit = earlier.size() + room;
    Outcome o = runProbe({"-L"}, env);
    EXPECT_EQ(o.exitCode, 101);
    std::string shown = ExpectedScreen;
    shown = shown.substr(0, shown.find("Unknown")) + "Unknown or incorrect argument on command line.\r\n";
    EXPECT_EQ(o.out, shown + "Runtime error 101: Disk write error\r\n");
    EXPECT_EQ(read("QUELMAR.ERR"), earlier);
  }
  // With room for the whole entry it is written whole.
  put("QUELMAR.ERR", earlier);
  fileSizeLimit = earlier.size() + entry.size() + 5;
  EXPECT_EQ(runProbe({"-L"}, env).exitCode, 0);
  std::string log = read("QUELMAR.ERR");
  EXPECT_EQ(log.substr(0, earlier.size()), earlier);
  EXPECT_TRUE(std::regex_match(log.substr(earlier.size()), EntryPattern)) << log;
}

TEST_F(ProbeTest, TimeStampUnderFaketime) {
  if (harness::faketimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed";
  // A fixed local time, no leading zeros.
  Outcome o = runProbe({"/Q", "/Q"}, fakeClock("@1992-03-07 04:05:09"));
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(read("QUELMAR.ERR"),
            "Abnormal termination of program at4:5:9  3/7/1992.\r\nERROR 7\r\n"
            "Duplicate directives.\r\n\r\n");
}

TEST_F(ProbeTest, DropFilesAsTheBoardWritesThem) {
  std::ifstream in(std::string(QUELMAR_SOURCE_DIR) + "/tests/fixtures/door/DOOR.SYS", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string doorSys = s.str();
  put("DOOR.SYS", doorSys);
  Outcome ok = runProbe({"/S", "/J:MENU.CFG"});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_FALSE(fs::exists(fs::path(dir) / "QUELMAR.ERR"));

  std::string lf = doorSys;
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
  put("DOOR.SYS", lf);
  Outcome unix = runProbe({"/S"}, {"QUELMAR_TEXT=unix"});
  EXPECT_EQ(unix.exitCode, 0);
  EXPECT_EQ(unix.out, "");

  Outcome alone = runProbe({"/S"});  // no CR at all: read as Linux text
  EXPECT_EQ(alone.exitCode, 0);
  EXPECT_EQ(alone.out, "");

  put("DOOR.SYS", "COM1:\r\n" + lf.substr(lf.find('\n') + 1));
  Outcome dos = runProbe({"/S"});
  EXPECT_EQ(dos.exitCode, 0);
  EXPECT_NE(dos.out.find("ERROR 5\r\nError in Door.Sys.  Check implementation.\r\n"), std::string::npos);
  EXPECT_NE(read("QUELMAR.ERR").find("ERROR 5\r\n"), std::string::npos);
}

TEST_F(ProbeTest, ManyNodesAppendWholeEntries) {
  const int n = 50;
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::unique_ptr<harness::Process>> probes;
  for (int i = 0; i < n; ++i) probes.push_back(start({i % 2 ? "-L" : "/X:99"}, {}, devnull));
  for (auto& probe : probes) EXPECT_EQ(probe->wait(10000), 0);
  ::close(devnull);
  std::string log = read("QUELMAR.ERR");
  const std::regex entry(
      "Abnormal termination of program at[0-9]+:[0-9]+:[0-9]+  [0-9]+/[0-9]+/[0-9]{4}\\.\r\n"
      "ERROR (2\r\nUnknown or incorrect argument on command line|"
      "12\r\nHall of Fame limit out of range, must be in 1-19)\\.\r\n\r\n");
  int count = 0;
  std::string rest = log;
  std::smatch m;
  while (std::regex_search(rest, m, entry, std::regex_constants::match_continuous)) {
    ++count;
    rest = m.suffix();
  }
  EXPECT_EQ(count, n);
  EXPECT_EQ(rest, "");
}

}  // namespace
