// The fatal-error screen and log entry, and the two file tests.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "door/fatal.h"
#include "door/hostidentity.h"
#include "doortest.h"

using doortest::DoorTest;

namespace {

// Checks what a fatal error shows and logs, and how the two file tests judge real files. A bad
// switch given to run(), or a direct call of fatalError(), ends in a screen and a log entry, which
// are compared with exact text; screenFor() builds the expected screen around Notice. Direct
// callers fill hostIdentity first, since it holds the names that start-up otherwise passes in, and
// the log times come from the fixture's clock. The file tests put files into the fixture's
// directory and ask for them by name.
const char* const Notice =
    "This program is built on a small door runtime for DOS bulletin boards.\r\n"
    "The runtime checks the command line and the drop file before the door\r\n"
    "starts, and stops here when something in them is not as it expects.\r\n";

// An empty message drops its whole line, line end included. The names and the version are fixed
// here, so this fits only tests that run as QUELMAR 1.0.
std::string screenFor(const std::string& code, const std::string& message) {
  return std::string("\x1b[2J") + "QUELMAR version 1.0.\r\n" + Notice + "\r\n" +
         "Abnormal termination of program:\r\n\r\nERROR " + code + "\r\n" + (message.empty() ? "" : message + "\r\n") +
         "\r\nCheck TREVALIN.DOC for proper installation of this program.\r\n"
         "Report error message to SysOp.\r\n\r\n"
         "Error saved in QUELMAR.ERR.\r\nNow returning to BBS.\r\n";
}

TEST_F(DoorTest, FatalErrorScreenAndLog) {
  // The argument has no slash, which is error 2. The number is only shown and logged; the process
  // itself still ends with 0.
  EXPECT_EQ(run({"-L"}), 0);
  EXPECT_EQ(machine.console(), screenFor("2", "Unknown or incorrect argument on command line."));
  // The fixture's clock stands at noon on 1/1/2026. No blank separates "at" from the hour, and the
  // numbers have no leading zeros.
  EXPECT_EQ(read("QUELMAR.ERR"),
            "Abnormal termination of program at12:0:0  1/1/2026.\r\n"
            "ERROR 2\r\n"
            "Unknown or incorrect argument on command line.\r\n"
            "\r\n");

  // A second error adds its entry after the first.
  machine.clock.set(1992, 3, 7, 14, 5, 9);
  EXPECT_EQ(run({"/0"}), 0);
  EXPECT_EQ(machine.console(), screenFor("3", "XBBS  file format not supported yet."));
  EXPECT_EQ(read("QUELMAR.ERR"),
            "Abnormal termination of program at12:0:0  1/1/2026.\r\n"
            "ERROR 2\r\n"
            "Unknown or incorrect argument on command line.\r\n"
            "\r\n"
            "Abnormal termination of program at14:5:9  3/7/1992.\r\n"
            "ERROR 3\r\n"
            "XBBS  file format not supported yet.\r\n"
            "\r\n");

  machine.clock.set(2027, 1, 1, 9, 5, 7);
  // 03G8 has the four characters the format asks for, so it passes that check and fails as a
  // hexadecimal number instead.
  EXPECT_EQ(run({"/I:4:03G8"}), 0);
  std::string log = read("QUELMAR.ERR");
  EXPECT_NE(
      log.find("at9:5:7  1/1/2027.\r\nERROR 18\r\n03G8 is not a valid Hexadecimal address in /I statement.\r\n\r\n"),
      std::string::npos);
  machine.clock.set(2027, 12, 31, 23, 59, 59);
  EXPECT_EQ(run({"/C:7"}), 0);
  EXPECT_NE(read("QUELMAR.ERR").find("at23:59:59  12/31/2027.\r\n"), std::string::npos);
}

TEST_F(DoorTest, AnExistingLogKeepsItsContent) {
  put("quelmar.err", "old entries\r\n");
  EXPECT_EQ(run({"/L", "/L"}), 0);
  EXPECT_EQ(read("quelmar.err").rfind("old entries\r\nAbnormal termination of program at", 0), 0u);
  EXPECT_FALSE(present("QUELMAR.ERR"));  // no second log beside it
}

TEST_F(DoorTest, CodesWithoutMessageLogNothing) {
  hostIdentity = HostIdentity{};
  hostIdentity.docFileName = "TREVALIN.DOC";
  hostIdentity.errorLogName = "QUELMAR.ERR";
  hostIdentity.programName = "QUELMAR";
  hostIdentity.programVersion = "1.0";
  // These codes have no text of their own, so the detail passed along appears nowhere. The log
  // file is still created but gets no entry.
  for (int code : {0, 6, 14, 15, 23, 255}) {
    machine.clearConsole();
    EXPECT_EQ(pc::exitCodeOf([&] { fatalError(static_cast<uint8_t>(code), "ignored"); }), 0);
    EXPECT_EQ(machine.console(), screenFor(std::to_string(code), ""));
    EXPECT_TRUE(present("QUELMAR.ERR"));
    EXPECT_EQ(read("QUELMAR.ERR"), "");
  }
  // The two codes that start-up never raises still have their messages.
  ShortString<255> m;
  EXPECT_TRUE(fatalErrorMessage(10, "X.SYS", m));
  EXPECT_EQ(m, "Invalid port setting(s) in X.SYS.");
  EXPECT_TRUE(fatalErrorMessage(21, "", m));
  EXPECT_EQ(m, "Error reading data file, check documentation for proper switch.");
}

TEST_F(DoorTest, LongTextsAreCut) {
  hostIdentity.errorLogName = "QUELMAR.ERR";
  std::string text(300, 'T');
  EXPECT_EQ(pc::exitCodeOf([&] { fatalError(9, text); }), 0);
  ShortString<255> m;
  fatalErrorMessage(9, std::string(255, 'T'), m);
  EXPECT_EQ(m, std::string(255, 'T'));  // the whole message is one short string
  // The line end right after the 255th T proves the cut: a 256th of the 300 given would break the
  // match.
  EXPECT_NE(read("QUELMAR.ERR").find("ERROR 9\r\n" + std::string(255, 'T') + "\r\n\r\n"), std::string::npos);
}

TEST_F(DoorTest, LogThatCannotBeOpenedIsARuntimeError) {
  hostIdentity = HostIdentity{};
  hostIdentity.errorLogName = "C:\\NO\\SUCH\\QUELMAR.ERR";
  hostIdentity.programName = "QUELMAR";
  int code = pc::exitCodeOf([&] { fatalError(2, ""); });
  EXPECT_EQ(code, 3);  // path not found
  // The log is opened after the screen is cleared but before any text is printed, so only the
  // clear sequence precedes the runtime error.
  EXPECT_EQ(machine.console(), "\x1b[2JRuntime error 3: Path not found\r\n");
}

TEST_F(DoorTest, FileTests) {
  put("BBS/EXISTS.DAT", "keep me");
  struct stat before;
  ASSERT_EQ(::stat((dir + "/BBS/EXISTS.DAT").c_str(), &before), 0);

  EXPECT_TRUE(fileExists("C:\\BBS\\EXISTS.DAT"));
  EXPECT_TRUE(fileExists("c:\\bbs\\exists.dat"));
  EXPECT_FALSE(fileExists("C:\\BBS\\MISSING.DAT"));
  EXPECT_FALSE(fileExists("C:\\BBS"));
  EXPECT_FALSE(fileExists("C:\\BBS\\"));
  EXPECT_FALSE(fileExists(""));

  EXPECT_TRUE(pathUsable("C:\\BBS\\EXISTS.DAT"));
  EXPECT_EQ(read("BBS/EXISTS.DAT"), "keep me");
  struct stat after;
  ASSERT_EQ(::stat((dir + "/BBS/EXISTS.DAT").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  EXPECT_TRUE(pathUsable("C:\\BBS\\NEW.DAT"));
  EXPECT_FALSE(present("BBS/NEW.DAT"));
  EXPECT_FALSE(pathUsable("C:\\NOPE\\NEW.DAT"));
  EXPECT_FALSE(pathUsable("C:\\BBS\\"));
  EXPECT_FALSE(pathUsable("C:\\BBS"));  // a directory is not a file
  EXPECT_FALSE(pathUsable(""));

  // Only the first 79 characters count.
  std::string sub(70, 'S');
  put(sub + "/ABCDE", "x");
  // The drive part, 70 letters and a backslash make 74 characters, so the first 79 end with ABCDE,
  // the file put above.
  std::string longName = "C:\\" + sub + "\\ABCDEFGHIJ";  // 84 characters
  EXPECT_TRUE(fileExists(longName));
  EXPECT_TRUE(pathUsable(longName));
  EXPECT_EQ(read(sub + "/ABCDE"), "x");
  EXPECT_TRUE(pathUsable("C:\\" + sub + "\\QQQQQZZZZZ"));
  EXPECT_FALSE(present(sub + "/QQQQQ"));
  EXPECT_FALSE(present(sub + "/QQQQQZZZZZ"));
}

// Runs the probes in a child process as an unprivileged user (root may open
// a read-only file for writing) and returns their answers as bits.
int probedAsUnprivileged(int (*probe)()) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Groups go first and the user last, since a process that has given up root may no longer
    // change its groups. Any failure gives 255, which the probe's own bits, at most 31, cannot
    // reach.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(255);
    ::_exit(probe());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(DoorTest, ReadOnlyFilesCountAsMissing) {
  ::chmod(dir.c_str(), 0755);
  put("RO.DAT", "x");
  put("RW.DAT", "x");
  ::chmod((dir + "/RO.DAT").c_str(), 0444);
  ::chmod((dir + "/RW.DAT").c_str(), 0666);
  // The lambda captures nothing, so it converts to a plain function pointer. The expected answer
  // is 4 + 8 + 16 = 28: the read-only file can be read, yet both file tests refuse it.
  int bits = probedAsUnprivileged([] {
    return (fileExists("RO.DAT") ? 1 : 0) | (pathUsable("RO.DAT") ? 2 : 0) | (::access("RO.DAT", R_OK) == 0 ? 4 : 0) |
           (fileExists("RW.DAT") ? 8 : 0) | (pathUsable("RW.DAT") ? 16 : 0);
  });
  ASSERT_GE(bits, 0) << "the probe died";
  // 255 has every bit set, so it has to be ruled out before single bits are looked at.
  ASSERT_NE(bits, 255) << "cannot become an unprivileged user";
  EXPECT_EQ(bits & 1, 0) << "a read-only file exists";
  EXPECT_EQ(bits & 2, 0) << "a read-only file is usable";
  EXPECT_EQ(bits & 4, 4) << "the read-only file is readable";
  EXPECT_EQ(bits & 8, 8) << "a writable file exists";
  EXPECT_EQ(bits & 16, 16) << "a writable file is usable";
}

}  // namespace
