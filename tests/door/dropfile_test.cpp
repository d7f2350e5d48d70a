// Drop-file readers: every layout with a small file, the directory forms,
// node suffixes, time rules, local markers and the binary records.
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "door/dropfile.h"
#include "door/fatal.h"
#include "doortest.h"
#include "testkit/testname.h"

using doortest::crlf;
using doortest::DoorTest;
using doortest::fixture;
using doortest::linesOf;
namespace fs = std::filesystem;

namespace {

// One row of the table for TextLayouts: which switch reads which fixture, and the door state that
// must result. portIndex counts from 0, so 1 stands for COM2.
struct TextCase {
  const char* sw;        // the switch, without a directory
  const char* fixture;   // file under tests/fixtures/door
  // Kept apart from the fixture name because the /D and /S layouts both live in a file called
  // DOOR.SYS, so the switch and not the file name decides how the lines are read. The /M row
  // spells the name in lower case to exercise the match without case.
  const char* fileName;  // name the door looks for (matched without case)
  const char* name;
  const char* detail;  // nullptr: no detail known
  // Minutes after the drop-file time rule: the file's time less 2, held between 8 and 50. A file
  // that grants 45 minutes therefore gives 43.
  int limit;
  int rows;
  bool local;
  int portIndex, irq;
};

class TextLayouts : public DoorTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextLayouts, ReadTheirFields) {
  const TextCase& c = GetParam();
  // The file goes into a subdirectory, not the working directory, so the run passes when the
  // directory in the switch is really used.
  put(std::string("BBS/") + c.fileName, fixture(c.fixture));
  // The test machine's clock is set before start-up so that the start time checked below is a
  // fixed value and not the time of the host.
  machine.clock.set(2026, 5, 4, 21, 45, 30);
  // run() gives -1 when start-up returns normally. A fatal error ends the door with exit code 0,
  // so in these tests 0 means failure and the console text tells why.
  EXPECT_EQ(run({std::string(c.sw) + ":C:\\BBS"}), -1) << machine.console();
  EXPECT_EQ(termState.userName, c.name);
  EXPECT_TRUE(termState.userNameKnown);
  EXPECT_EQ(termState.userDetailKnown, c.detail != nullptr);
  if (c.detail) {
    EXPECT_EQ(termState.userDetail, c.detail);
  }
  EXPECT_TRUE(termState.timeLimitKnown);
  EXPECT_EQ(termState.timeLimit, c.limit);
  EXPECT_EQ(termState.startHour, 21);
  EXPECT_EQ(termState.startMinute, 45);
  EXPECT_EQ(termState.startSecond, 30);
  EXPECT_EQ(termState.screenRows, c.rows);
  EXPECT_EQ(lineState.localMode, c.local);
  EXPECT_EQ(termState.remoteMode, !c.local);
  EXPECT_EQ(lineState.portIndex, c.portIndex);
  EXPECT_EQ(lineState.irqNumber, c.irq);
  // The base address and vector are derived from the port and IRQ for a remote caller. A local
  // caller leaves them at their start values, so there is nothing to compare.
  if (!c.local) {
    static const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    EXPECT_EQ(lineState.portBase, bases[c.portIndex]);
    // The vector is the IRQ number plus 8: IRQ 3 gives 0x0B and IRQ 4 gives 0x0C.
    EXPECT_EQ(lineState.irqVector, c.irq == 3 ? 0x0B : 0x0C);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextLayouts,
    ::testing::Values(TextCase{"/2", "JUMPER.DAT", "JUMPER.DAT", "JOHN SMITH", "Sysop", 43, 24, false, 1, 3},
                      TextCase{"/4", "CHAIN.TXT", "CHAIN.TXT", "JOHN SMITH", "#17 John Smith", 43, 24, false, 0, 4},
                      TextCase{"/5", "CURRUSER.BBS", "CURRUSER.BBS", "JOHN SMITH", nullptr, 43, 24, false, 1, 3},
                      TextCase{"/6", "SFDOORS.DAT", "SFDOORS.DAT", "JOHN SMITH", "#42", 43, 24, false, 2, 4},
                      TextCase{"/D", "DOORD.SYS", "DOOR.SYS", "JOHN SMITH", nullptr, 43, 24, false, 0, 4},
                      TextCase{"/f", "USERINFO.TXT", "USERINFO.TXT", "JOHN SMITH", nullptr, 43, 24, false, 1, 3},
                      TextCase{"/H", "INFO.TXT", "INFO.TXT", "JOHN SMITH", nullptr, 43, 24, false, 0, 4},
                      TextCase{"/M", "NUMBER.TXT", "number.txt", "JOHN SMITH", nullptr, 8, 24, false, 3, 3},
                      TextCase{"/R1", "DORINFO1.DEF", "DORINFO1.DEF", "JOHN SMITH", nullptr, 43, 24, false, 1, 3},
                      TextCase{"/S", "DOOR.SYS", "DOOR.SYS", "JOHN SMITH", nullptr, 43, 24, false, 0, 4},
                      TextCase{"/W", "CALLINFO.BBS", "CALLINFO.BBS", "JOHN SMITH", nullptr, 43, 24, false, 3, 3}),
    [](const auto& info) {
      // The fixture name is joined to the switch to make the test names readable, and testName
      // turns the slash, blank and dot of that text into something the test framework accepts as a
      // name.
      return "Switch" + testkit::testName(std::string(info.param.sw) + " " + info.param.fixture);
    });

// Rewrites line n (from 1) of a CR LF fixture.
std::string withLine(const std::string& fixtureName, std::size_t n, const std::string& text) {
  auto lines = linesOf(fixture(fixtureName));
  // A fixture with fewer than n lines is padded with empty ones, so a test can set a line beyond
  // the end of the file without indexing outside the vector.
  if (lines.size() < n) lines.resize(n);
  lines[n - 1] = text;
  return crlf(lines);
}

// Each layout marks a local caller in its own way and on its own line. Every case replaces just
// that line of a fixture, so a changed result can come from nothing but the marker.
TEST_F(DoorTest, LocalMarkers) {
  struct {
    const char* sw;
    const char* fix;
    const char* file;
    std::size_t line;
    const char* text;
    bool local;
  } cases[] = {
      {"/4", "CHAIN.TXT", "CHAIN.TXT", 15, "  0", true},  // local wins over port 1
      {"/4", "CHAIN.TXT", "CHAIN.TXT", 15, "10", false},
      {"/4", "CHAIN.TXT", "CHAIN.TXT", 15, "", false},
      {"/H", "INFO.TXT", "INFO.TXT", 2, "CALLER IS LOCAL", true},
      {"/H", "INFO.TXT", "INFO.TXT", 2, "local", false},  // upper case only
      {"/W", "CALLINFO.BBS", "CALLINFO.BBS", 28, "LOCAL", true},
      {"/D", "DOORD.SYS", "DOOR.SYS", 2, "0", true},
      {"/S", "DOOR.SYS", "DOOR.SYS", 1, "COM0:", true},
      {"/R", "DORINFO1.DEF", "DOORINFO.DEF", 4, "COM0", true},
  };
  for (const auto& c : cases) {
    // The door state is global and SetUp clears it once per test, so every further run in a loop
    // must clear it again or it would start with the port, name and time of the case before.
    resetDoorState();
    fs::remove_all(fs::path(dir) / "BBS");
    put(std::string("BBS/") + c.file, withLine(c.fix, c.line, c.text));
    SCOPED_TRACE(std::string(c.sw) + " " + c.text);
    EXPECT_EQ(run({std::string(c.sw) + ":C:\\BBS"}), -1) << machine.console();
    // dropFileLocal records that the file itself said local. It is checked apart from localMode
    // because localMode is also true when no port was ever named, as the short COM line in
    // PortIndicators shows.
    EXPECT_EQ(doorState.dropFileLocal, c.local);
    EXPECT_EQ(lineState.localMode, c.local);
    if (c.local) {
      EXPECT_EQ(lineState.portBase, 0x3F8);  // not derived
    }
  }
}

TEST_F(DoorTest, PortIndicators) {
  struct {
    const char* line6;
    bool local;
    int index, irq;
  } cases[] = {
      {"1", false, 0, 4}, {"2", false, 1, 3}, {"3", false, 2, 4}, {"4", false, 3, 3},
      {"5", true, 0, 4},  {"A", true, 0, 4},  {"", true, 0, 4},   {" 2", true, 0, 4},
  };
  for (const auto& c : cases) {
    resetDoorState();
    put("CURRUSER.BBS", withLine("CURRUSER.BBS", 6, c.line6));
    EXPECT_EQ(run({"/5"}), -1) << c.line6;
    EXPECT_EQ(lineState.localMode, c.local) << c.line6;
    EXPECT_EQ(lineState.portIndex, c.index) << c.line6;
    EXPECT_EQ(lineState.irqNumber, c.irq) << c.line6;
  }
  // A port column beyond the end of its line changes nothing.
  resetDoorState();
  // The port digit of this layout stands in column 4, as in COM0, and the line here has three
  // characters. localMode stays true because no port was named, yet dropFileLocal stays false
  // because no local marker was read either.
  put("DOORINFO.DEF", withLine("DORINFO1.DEF", 4, "COM"));
  EXPECT_EQ(run({"/R"}), -1);
  EXPECT_TRUE(lineState.localMode);
  EXPECT_FALSE(doorState.dropFileLocal);
}

// Switches take effect from left to right, so the same two switches can give different results
// when swapped. Each pair below pins one order; reordering the argument handling in start-up would
// show here first.
TEST_F(DoorTest, OrderOfPortSwitchesAndDropFile) {
  put("CURRUSER.BBS", fixture("CURRUSER.BBS"));  // names COM2
  put("INFO.TXT", withLine("INFO.TXT", 2, "LOCAL"));

  // /C before the drop file: the file's port is not taken.
  EXPECT_EQ(run({"/C:3", "/5"}), -1);
  EXPECT_EQ(lineState.portIndex, 2);
  EXPECT_EQ(lineState.irqNumber, 4);
  EXPECT_EQ(lineState.portBase, 0x3E8);

  // /C after it replaces the port but keeps the IRQ the file set.
  resetDoorState();
  EXPECT_EQ(run({"/5", "/C:1"}), -1);
  EXPECT_EQ(lineState.portIndex, 0);
  // IRQ 3 came with the COM2 of the file. COM1 alone would have used IRQ 4, so this pair proves
  // that the later /C leaves an IRQ alone that is already set.
  EXPECT_EQ(lineState.irqNumber, 3);
  EXPECT_EQ(lineState.irqVector, 0x0B);

  // /L after a file that named a port: local, no error, nothing derived.
  resetDoorState();
  EXPECT_EQ(run({"/5", "/L"}), -1);
  EXPECT_TRUE(lineState.localMode);
  EXPECT_EQ(lineState.portBase, 0x3F8);
  EXPECT_EQ(lineState.irqVector, 0x0C);

  // /L before it: the file's port is not taken at all.
  resetDoorState();
  EXPECT_EQ(run({"/L", "/5"}), -1);
  EXPECT_TRUE(lineState.localMode);
  EXPECT_EQ(lineState.portIndex, 0);

  // /C and /I after a local drop file are ignored, even twice.
  resetDoorState();
  // INFO.TXT was rewritten above to say LOCAL. cGiven and iGiven must stay false, since a switch
  // that is ignored may not count as given for the rest of start-up.
  EXPECT_EQ(run({"/H", "/C:2", "/I:3:02F8", "/C:9"}), -1);
  EXPECT_FALSE(doorState.cGiven);
  EXPECT_FALSE(doorState.iGiven);
  EXPECT_TRUE(lineState.localMode);
  EXPECT_EQ(lineState.portBase, 0x3F8);

  // The local word of Info.Txt counts even after /C.
  resetDoorState();
  EXPECT_EQ(run({"/C:2", "/H"}), -1);
  EXPECT_TRUE(lineState.localMode);
}

// Pins the time rule: the value is cut to whole minutes, 2 are taken off, and the result is held
// between 8 and 50. So 45.9 gives 45 - 2 = 43, 60 gives 58 and is lowered to 50, and 3 gives 1 and
// is raised to 8. The /F layout holds seconds: 720 / 60 = 12, less 2 is 10, and 659 is 10 whole
// minutes, giving 8.
TEST_F(DoorTest, DropFileTimes) {
  struct {
    const char* sw;
    const char* value;
    int limit;
  } cases[] = {
      {"/D", "60", 50},     {"/D", "40", 38},       {"/D", "11", 9},        {"/D", "10", 8},      {"/D", "9", 8},
      {"/D", "3", 8},       {"/D", "0", 8},         {"/D", "-20", 8},       {"/D", "  45  ", 43}, {"/D", "45.9", 43},
      {"/D", "+4.5e1", 43}, {"/D", "99999999", 50}, {"/D", "-99999999", 8}, {"/F", "3600", 50},   {"/F", "600", 8},
      {"/F", "659", 8},     {"/F", "720", 10},      {"/F", "1e9", 50},
  };
  for (const auto& c : cases) {
    resetDoorState();
    put(c.sw[1] == 'D' ? "DOOR.SYS" : "USERINFO.TXT",
        withLine(c.sw[1] == 'D' ? "DOORD.SYS" : "USERINFO.TXT", 4, c.value));
    EXPECT_EQ(run({c.sw}), -1) << c.value;
    EXPECT_EQ(termState.timeLimit, c.limit) << c.value;
  }
}

// The smaller of the two limits wins, in either order. /Z loses 2 minutes as well, so /Z:30 gives
// 28, below the 43 of the file. /Z:0 and /Z:1 set no limit at all, while /Z:2 gives 2 - 2 = 0, and
// that 0 is not raised to the floor of 8 that holds for times read from a file.
TEST_F(DoorTest, CommandLineTimeCapsTheDropFile) {
  put("DOOR.SYS", fixture("DOORD.SYS"));  // 45 minutes
  struct {
    std::vector<std::string> args;
    int limit;
  } cases[] = {
      {{"/Z:30", "/D"}, 28}, {{"/Z:1", "/D"}, 43},  {{"/Z:0", "/D"}, 43},  {{"/Z:2", "/D"}, 0}, {{"/D", "/Z:30"}, 28},
      {{"/D", "/Z:1"}, 43},  {{"/D", "/Z:90"}, 43}, {{"/Z:90", "/D"}, 43}, {{"/D", "/Z:2"}, 0},
  };
  for (const auto& c : cases) {
    resetDoorState();
    EXPECT_EQ(run(c.args), -1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(termState.timeLimit, c.limit) << c.args[0] << " " << c.args[1];
  }
}

TEST_F(DoorTest, BadTextLinesAreError5) {
  struct {
    const char* sw;
    const char* fix;
    const char* file;
    std::size_t line;
    const char* text;
  } cases[] = {
      {"/D", "DOORD.SYS", "DOOR.SYS", 4, ""},     {"/D", "DOORD.SYS", "DOOR.SYS", 4, "45 minutes"},
      {"/D", "DOORD.SYS", "DOOR.SYS", 4, "$2D"},  {"/D", "DOORD.SYS", "DOOR.SYS", 4, "1e400"},
      {"/S", "DOOR.SYS", "DOOR.SYS", 21, "many"}, {"/S", "DOOR.SYS", "DOOR.SYS", 21, "2.5"},
  };
  for (const auto& c : cases) {
    resetDoorState();
    put(c.file, withLine(c.fix, c.line, c.text));
    // The exit code is 0 even for this fatal error, so the error number has to be read back from
    // the console with shownError().
    EXPECT_EQ(run({c.sw}), 0) << c.text;
    EXPECT_EQ(shownError(), 5) << c.text;
    EXPECT_EQ(shownMessage(), std::string("Error in Door.Sys.  Check implementation."));
  }
  // A time line past the end of the file.
  resetDoorState();
  put("DOOR.SYS", "JOHN SMITH\r\n1\r\n");
  EXPECT_EQ(run({"/D"}), 0);
  EXPECT_EQ(shownError(), 5);
  // An empty file.
  resetDoorState();
  put("DOOR.SYS", "");
  EXPECT_EQ(run({"/S"}), 0);
  EXPECT_EQ(shownError(), 5);
}

// A length above 24 loses one row to the status line, so 43 gives 42 and 25 gives 24, while 24 and
// less are taken as they are. 280 and 281 fit a length kept in one byte: they leave 24 and 25, and
// both end as 24.
TEST_F(DoorTest, ScreenLengths) {
  struct {
    const char* value;
    int rows;
  } cases[] = {{"25", 24}, {"24", 24}, {"43", 42}, {" 10 ", 10}, {"0", 0}, {"280", 24}, {"281", 24}};
  // Every text layout that holds a screen length, each at its own line.
  struct {
    const char* sw;
    const char* file;
    std::size_t line;
  } layouts[] = {{"/S", "DOOR.SYS", 21}, {"/4", "CHAIN.TXT", 10}, {"/W", "CALLINFO.BBS", 23}};
  for (const auto& l : layouts) {
    for (const auto& c : cases) {
      resetDoorState();
      fs::remove(fs::path(dir) / l.file);
      put(l.file, withLine(l.file, l.line, c.value));
      SCOPED_TRACE(std::string(l.sw) + " " + c.value);
      EXPECT_EQ(run({l.sw}), -1) << machine.console();
      EXPECT_EQ(termState.screenRows, c.rows);
    }
  }
}

TEST_F(DoorTest, NamesAndDetails) {
  // Names from two lines, cut to 39.
  put("JUMPER.DAT", withLine("JUMPER.DAT", 6, std::string(50, 'S')));
  EXPECT_EQ(run({"/2"}), -1);
  // The first name, the joining blank and the surname are cut as one text: 5 characters of "JOHN "
  // and 34 of the surname make 39.
  EXPECT_EQ(termState.userName, "JOHN " + std::string(34, 'S'));

  resetDoorState();
  // With an empty surname line the joining blank is still added, so the name ends in a blank.
  put("DORINFO3.DEF", withLine("DORINFO1.DEF", 8, ""));
  EXPECT_EQ(run({"/R3"}), -1);
  EXPECT_EQ(termState.userName, "JOHN ");  // nothing is trimmed

  // A text reader replaces an earlier /N name; a later /N is error 7.
  resetDoorState();
  put("CHAIN.TXT", withLine("CHAIN.TXT", 1, std::string(45, '9')));
  EXPECT_EQ(run({"/N:BOB", "/4"}), -1);
  EXPECT_EQ(termState.userName, "JOHN SMITH");
  // The detail obeys the same limit of 39, and the number sign counts: 1 + 38 digits, out of the
  // 45 on the line.
  EXPECT_EQ(termState.userDetail, "#" + std::string(38, '9'));

  resetDoorState();
  // CHAIN.TXT is still in place from the case above. Start-up returns normally here, and the name
  // given by the later /N replaces the one read from the file.
  EXPECT_EQ(run({"/4", "/N:BOB"}), -1);
  EXPECT_EQ(termState.userName, "BOB");

  // A name line of 255 characters and more is cut to 39.
  resetDoorState();
  put("DOOR.SYS", withLine("DOORD.SYS", 1, std::string(300, 'N')));
  EXPECT_EQ(run({"/D"}), -1);
  EXPECT_EQ(termState.userName, std::string(39, 'N'));
}

// Covers how the text behind a switch letter is split into node and directory. The colon after the
// switch is optional, a missing final backslash is added, and a bare drive such as C: gets none,
// which leaves the name relative to that drive's current directory. Error 9 means the directory
// was refused, error 4 that the directory was accepted but holds no such file.
TEST_F(DoorTest, LocateDirectoryForms) {
  putFixture("BBS/DOOR.SYS", "DOOR.SYS");
  putFixture("DOOR.SYS", "DOOR.SYS");
  struct {
    const char* sw;
    int code;
    const char* text;  // the full name read, or the message shown
  } cases[] = {
      {"/S:C:\\BBS", -1, "C:\\BBS\\Door.Sys"},
      {"/SC:\\BBS\\", -1, "C:\\BBS\\Door.Sys"},  // one trailing backslash kept
      {"/sC:\\bbs", -1, "C:\\bbs\\Door.Sys"},
      {"/SC:", -1, "C:Door.Sys"},
      {"/S", -1, "Door.Sys"},
      {"/DC:\\BBS\\", -1, "C:\\BBS\\Door.Sys"},
      {"/S:C:\\NOPE", 9, "C:\\NOPE\\ is not a valid path."},
      {"/S:C:\\NOPE\\", 9, "C:\\NOPE\\ is not a valid path."},
      {"/R:C:\\BBS", 4, "Unable to find C:\\BBS\\DoorInfo.Def.  Check implementation or notify Sysop."},
      {"/R2:C:\\BBS", 4, "Unable to find C:\\BBS\\DorInfo2.Def.  Check implementation or notify Sysop."},
      {"/R2", 4, "Unable to find DorInfo2.Def.  Check implementation or notify Sysop."},
      {"/R", 4, "Unable to find DoorInfo.Def.  Check implementation or notify Sysop."},
      {"/O0a:C:\\BBS", 4, "Unable to find C:\\BBS\\LastUS0a.Dat.  Check implementation or notify Sysop."},
      {"/OC:\\BBS", 4, "Unable to find C:\\BBS\\LastUser.Dat.  Check implementation or notify Sysop."},
      {"/Ofe", 4, "Unable to find LastUSfe.Dat.  Check implementation or notify Sysop."},
      {"/Og1", 9, "g1\\ is not a valid path."},
  };
  for (const auto& c : cases) {
    resetDoorState();
    SCOPED_TRACE(c.sw);
    EXPECT_EQ(run({c.sw}), c.code >= 0 ? 0 : -1);
    if (c.code >= 0) {
      EXPECT_EQ(shownError(), c.code);
      EXPECT_EQ(shownMessage(), c.text);
    } else {
      // dropFileName keeps the directory in the case typed on the command line; finding the file
      // on the host does not rewrite it.
      EXPECT_EQ(dropFileName, c.text);
      EXPECT_TRUE(termState.userNameKnown);
    }
  }
  // No probe file was left behind.
  EXPECT_FALSE(present("BBS/DorInfo2.Def"));
  EXPECT_FALSE(present("BBS/LastUS0a.Dat"));
  EXPECT_FALSE(present("BBS/DoorInfo.Def"));
  EXPECT_FALSE(present("DorInfo2.Def"));
}

TEST_F(DoorTest, LocateInTheRootDirectory) {
  // "/D:" names the root of the current drive: \Door.Sys.
  EXPECT_EQ(run({"/D:"}), 0);
  if (fs::exists("/Door.Sys") || fs::exists("/DOOR.SYS")) GTEST_SKIP() << "the host has a /Door.Sys";
  // Which error appears depends on the host: where the test user may write to the root directory,
  // the directory passes the check and the missing file is reported, otherwise the directory
  // itself is refused.
  if (::access("/", W_OK) == 0) {
    EXPECT_EQ(shownMessage(), "Unable to find \\Door.Sys.  Check implementation or notify Sysop.");
  } else {
    EXPECT_EQ(shownMessage(), "\\ is not a valid path.");
  }
  EXPECT_FALSE(fs::exists("/Door.Sys"));
}

TEST_F(DoorTest, LongDropFilePathsAreCutTo79) {
  std::string sub(70, 'D');
  // The file exists under its full name, so the run can fail for no other reason than the cut.
  put(sub + "/DOOR.SYS", fixture("DOOR.SYS"));
  // C:\ + 70 + \ + Door.Sys = 82 characters: cut to 79, "C:\DDD...\Door." no file.
  EXPECT_EQ(run({"/S:C:\\" + sub}), 0);
  // Of the two dots after Door, the first is the last character of the cut name (74 characters up
  // to the backslash, plus 5) and the second ends the sentence of the message.
  EXPECT_EQ(shownMessage(), "Unable to find C:\\" + sub + "\\Door..  Check implementation or notify Sysop.");
  EXPECT_FALSE(present(sub + "/Door."));
}

TEST_F(DoorTest, UpperCaseRealWorldDoorSysAndUnixText) {
  putFixture("DOOR.SYS", "DOOR.SYS");
  EXPECT_EQ(run({"/S"}), -1);
  EXPECT_EQ(termState.userName, "JOHN SMITH");

  std::string lf = fixture("DOOR.SYS");
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
  // A drop file without a single CR is Linux text (no DOS board writes
  // one): its lines end at the LF.
  put("DOOR.SYS", lf);
  resetDoorState();
  EXPECT_EQ(run({"/S"}), -1);
  EXPECT_EQ(termState.userName, "JOHN SMITH");

  // One CR makes it DOS text, where a lone LF is a character.
  put("DOOR.SYS", "COM1:\r\n" + lf.substr(lf.find('\n') + 1));
  resetDoorState();
  EXPECT_EQ(run({"/S"}), 0);
  EXPECT_EQ(shownError(), 5);

  ::setenv("QUELMAR_TEXT", "unix", 1);
  resetDoorState();
  EXPECT_EQ(run({"/S"}), -1);
  EXPECT_EQ(termState.userName, "JOHN SMITH");
  EXPECT_EQ(termState.timeLimit, 43);
  EXPECT_EQ(termState.screenRows, 24);
}

TEST_F(DoorTest, CtrlZEndsTheText) {
  std::string text = fixture("DOORD.SYS");
  // The mark goes directly before the digits, so the time line is cut to nothing and is no longer
  // a number. Were the mark skipped or taken as blank, the run would succeed.
  text.insert(text.find("45"), "\x1a");
  put("DOOR.SYS", text);
  EXPECT_EQ(run({"/D"}), 0);
  EXPECT_EQ(shownError(), 5);
}

TEST_F(DoorTest, PrivateFieldsAreNeverShownOrLogged) {
  // Line 14 of Door.Sys holds the caller's password; line 19 is broken.
  put("DOOR.SYS", withLine("DOOR.SYS", 19, "SECRET"));
  EXPECT_EQ(run({"/S"}), 0);
  EXPECT_EQ(shownError(), 5);
  EXPECT_EQ(machine.console().find("SECRET"), std::string::npos);
  // QUELMAR.ERR is the log name that run() hands to start-up. It lies in the private working
  // directory, so text from other tests cannot be in it.
  EXPECT_EQ(read("QUELMAR.ERR").find("SECRET"), std::string::npos);
  EXPECT_EQ(machine.console().find("JOHN"), std::string::npos);
}

// ---- binary records ----

struct Record {
  std::string bytes;
  explicit Record(std::size_t size, char fill = '\0') : bytes(size, fill) {}
  // Writes the characters alone, without a length or a closing NUL. What follows keeps the fill
  // byte, which is how names get their padding of blanks or NULs.
  Record& text(std::size_t at, const std::string& s) {
    bytes.replace(at, s.size(), s);
    return *this;
  }
  Record& byte(std::size_t at, uint8_t v) {
    bytes[at] = static_cast<char>(v);
    return *this;
  }
  // Low byte first: 45 becomes 0x2D, 0x00. The value is made unsigned before the shift so that a
  // negative one keeps its bit pattern.
  Record& word(std::size_t at, int16_t v) {
    byte(at, static_cast<uint8_t>(v & 0xFF));
    return byte(at + 1, static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
  }
  // Three mantissa bytes, lowest first, then the exponent. The top bit of m2 is the sign, since
  // the leading 1 of the mantissa is implied and not stored.
  Record& mbf(std::size_t at, uint8_t m0, uint8_t m1, uint8_t m2, uint8_t e) {
    return byte(at, m0).byte(at + 1, m1).byte(at + 2, m2).byte(at + 3, e);
  }
};

// The record read by /1 and /7: local marker at byte 10, name from byte 14, and the time in
// seconds at bytes 76 to 79. The mantissa bytes 0x28C000 / 2^23 are the 0.318359375 of the sum
// below. 2700 seconds are 45 minutes, so the expected limit is 43.
Record pcboardSys() {
  // 2700 seconds: 2700 = 1.318359375 * 2^11, exponent 11 + 129 = 140.
  Record r(128, ' ');
  r.text(14, "JOHN SMITH").mbf(76, 0x00, 0xC0, 0x28, 140).byte(10, 'R');
  return r;
}

// The record read by /P: minutes in bytes 61 and 62, the name in the 25 bytes from 84, and the
// port at byte 125.
Record pcboardRecord() {
  Record r(128, ' ');
  r.word(61, 45).text(84, "JOHN SMITH").byte(125, '2');
  return r;
}

// The record read by /O. Byte 173 holds the screen length less 2, byte 1024 is 0 for a local
// caller, byte 1026 is the port counted from 0, so 1 is COM2, and the word at 1030 holds the
// minutes.
Record lastUser() {
  Record r(1100);
  r.text(0, "THE SYSOP").text(104, "JOHN SMITH").byte(173, 23).byte(1024, 1).byte(1026, 1).word(1030, 45);
  return r;
}

TEST(MbfSingle, Values) {
  struct {
    uint8_t b[4];
    double v;
  } cases[] = {
      {{0x00, 0xC0, 0x28, 140}, 2700.0}, {{0, 0, 0, 0x81}, 1.0},       {{0, 0, 0x80, 0x81}, -1.0},
      {{0, 0, 0x20, 0x86}, 40.0},        {{0x12, 0x34, 0x56, 0}, 0.0}, {{0, 0, 0x61, 0x8C}, 3600.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(mbfSingleValue(c.b), c.v);
  // Every exponent, with mantissas from the ends and the middle: exactly
  // (1 + m / 2^23) * 2^(e - 129), with the sign bit.
  for (int e = 1; e < 256; ++e) {
    for (uint32_t m : {0u, 1u, 0x2AAAAAu, 0x400000u, 0x7FFFFEu, 0x7FFFFFu}) {
      for (uint8_t sign : {0, 0x80}) {
        uint8_t b[4] = {static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>((m >> 16) | sign),
                        static_cast<uint8_t>(e)};
        double want = std::ldexp(1.0 + m / 8388608.0, e - 129);
        // Exact comparison is right here: 24 bits of mantissa and exponents from -128 to 126 fit a
        // double without rounding. The assertion stops at the first mismatch instead of reporting
        // thousands.
        ASSERT_EQ(mbfSingleValue(b), sign ? -want : want) << "e " << e << " m " << m;
      }
    }
  }
}

TEST_F(DoorTest, FixedLayoutReaders) {
  for (const char* sw : {"/1", "/7"}) {
    resetDoorState();
    put(sw[1] == '1' ? "PCBOARD.SYS" : "AUNTIE.SYS", pcboardSys().bytes);
    // These layouts name no port, so the caller is remote here just because of /C:2, which gives
    // index 1.
    EXPECT_EQ(run({"/N:BOB", sw, "/C:2"}), -1) << sw;
    EXPECT_EQ(termState.userName, "JOHN SMITH");  // /N is not consulted
    EXPECT_TRUE(termState.userNameKnown);
    EXPECT_EQ(termState.timeLimit, 43);
    EXPECT_EQ(lineState.portIndex, 1);
    EXPECT_FALSE(lineState.localMode);
  }
  struct {
    Record r;
    std::vector<std::string> args;
    std::string name;
    int limit;
    bool local;
  } cases[] = {
      {pcboardSys().byte(10, 'L'), {"/1", "/C:1"}, "JOHN SMITH", 43, true},   // /C ignored
      {pcboardSys().byte(10, 'L'), {"/C:1", "/1"}, "JOHN SMITH", 43, false},  // marker not read
      {pcboardSys(), {"/1"}, "JOHN SMITH", 43, true},                         // no port of its own
      {pcboardSys().byte(20, 0).byte(22, 0), {"/1"}, "JOHN S", 43, true},
      {pcboardSys().byte(14, 0), {"/1"}, std::string("\0OHN SMITH", 10), 43, true},
      {pcboardSys().mbf(76, 0, 0, 0x61, 0x8C), {"/1"}, "JOHN SMITH", 50, true},
      {pcboardSys().mbf(76, 0, 0, 0x80, 0x8C), {"/1"}, "JOHN SMITH", 8, true},
      {pcboardSys().mbf(76, 0, 0, 0, 0xFF), {"/1"}, "JOHN SMITH", 50, true},
      {pcboardSys().mbf(76, 0, 0, 0x80, 0xFF), {"/1"}, "JOHN SMITH", 8, true},
  };
  for (auto& c : cases) {
    resetDoorState();
    put("PCBOARD.SYS", c.r.bytes);
    EXPECT_EQ(run(c.args), -1);
    // Compared as a view with its length, because one expected name begins with a NUL and a
    // comparison of C strings would see it as empty.
    EXPECT_EQ(termState.userName.view(), c.name);
    EXPECT_EQ(termState.timeLimit, c.limit);
    EXPECT_EQ(lineState.localMode, c.local);
  }
}

// The port byte may be a digit or a plain number: '3' is COM3 and the value 4 is COM4. Everything
// else, 0, '0', 5 or a letter, means local and leaves index 0 and IRQ 4. A blank name becomes
// empty but still counts as known.
TEST_F(DoorTest, PCBoardRecordReader) {
  struct {
    Record r;
    std::vector<std::string> args;
    const char* name;
    bool nameKnown;
    bool local;
    int index, irq;
  } cases[] = {
      {pcboardRecord(), {"/P"}, "JOHN SMITH", true, false, 1, 3},
      {pcboardRecord().byte(125, 'L'), {"/P"}, "JOHN SMITH", true, true, 0, 4},
      {pcboardRecord().byte(125, 0), {"/P"}, "JOHN SMITH", true, true, 0, 4},
      {pcboardRecord().byte(125, '0'), {"/P"}, "JOHN SMITH", true, true, 0, 4},
      {pcboardRecord().byte(125, 4), {"/P"}, "JOHN SMITH", true, false, 3, 3},
      {pcboardRecord().byte(125, 1), {"/P"}, "JOHN SMITH", true, false, 0, 4},
      {pcboardRecord().byte(125, '3'), {"/P"}, "JOHN SMITH", true, false, 2, 4},
      {pcboardRecord().byte(125, 5), {"/P"}, "JOHN SMITH", true, true, 0, 4},
      {pcboardRecord().byte(125, 'R'), {"/P"}, "JOHN SMITH", true, true, 0, 4},
      {pcboardRecord().text(84, std::string(25, ' ')), {"/P"}, "", true, false, 1, 3},
      {pcboardRecord().byte(88, 0), {"/P"}, "JOHN", true, false, 1, 3},
      // /N before the record: the name stays, but counts as unknown.
      {pcboardRecord(), {"/N:BOB", "/P"}, "BOB", false, false, 1, 3},
      {pcboardRecord(), {"/I:5:0220", "/P"}, "JOHN SMITH", true, false, 0, 5},
  };
  for (auto& c : cases) {
    resetDoorState();
    put("PCBOARD.SYS", c.r.bytes);
    EXPECT_EQ(run(c.args), -1) << machine.console();
    EXPECT_EQ(termState.userName, c.name);
    EXPECT_EQ(termState.userNameKnown, c.nameKnown);
    EXPECT_EQ(termState.timeLimit, 43);
    EXPECT_EQ(lineState.localMode, c.local);
    EXPECT_EQ(lineState.portIndex, c.index);
    EXPECT_EQ(lineState.irqNumber, c.irq);
  }
}

// The first run checks the plain record; the cases then change one field each. With either of the
// two names empty, the other becomes the user name and no detail is known.
TEST_F(DoorTest, LastUserRecordReader) {
  put("LASTUSER.DAT", lastUser().bytes);
  EXPECT_EQ(run({"/O"}), -1);
  EXPECT_EQ(termState.userName, "JOHN SMITH");
  EXPECT_EQ(termState.userDetail, "THE SYSOP");
  EXPECT_TRUE(termState.userDetailKnown);
  EXPECT_EQ(termState.screenRows, 24);  // 23 + 2 = 25, less the status row
  EXPECT_FALSE(lineState.localMode);
  EXPECT_EQ(lineState.portIndex, 1);
  EXPECT_EQ(lineState.irqNumber, 3);
  EXPECT_EQ(lineState.portBase, 0x2F8);
  EXPECT_EQ(termState.timeLimit, 43);

  struct {
    Record r;
    const char* sw;
    const char* file;
    const char* name;
    bool detailKnown;
    int rows;
    bool local;
    int index, irq;
  } cases[] = {
      {lastUser().text(104, std::string(32, '\0')), "/O", "LASTUSER.DAT", "THE SYSOP", false, 24, false, 1, 3},
      {lastUser().text(0, std::string(36, ' ')), "/O", "LASTUSER.DAT", "JOHN SMITH", false, 24, false, 1, 3},
      {lastUser().byte(1024, 0), "/O7F", "LASTUS7F.DAT", "JOHN SMITH", true, 24, true, 0, 4},
      {lastUser().byte(1026, 3), "/O", "LASTUSER.DAT", "JOHN SMITH", true, 24, false, 3, 3},
      {lastUser().byte(1026, 0), "/O", "LASTUSER.DAT", "JOHN SMITH", true, 24, false, 0, 4},
      {lastUser().byte(1026, 2), "/O", "LASTUSER.DAT", "JOHN SMITH", true, 24, false, 2, 4},
      {lastUser().byte(173, 254), "/O", "LASTUSER.DAT", "JOHN SMITH", true, 0, false, 1, 3},
      {lastUser().byte(173, 10), "/O", "LASTUSER.DAT", "JOHN SMITH", true, 12, false, 1, 3},
  };
  for (auto& c : cases) {
    resetDoorState();
    // Removed so that the /O7F case cannot pass by reading the file of the plain switch.
    fs::remove(fs::path(dir) / "LASTUSER.DAT");
    put(c.file, c.r.bytes);
    EXPECT_EQ(run({c.sw}), -1) << machine.console();
    EXPECT_EQ(termState.userName, c.name);
    EXPECT_EQ(termState.userDetailKnown, c.detailKnown);
    EXPECT_EQ(termState.screenRows, c.rows);
    EXPECT_EQ(lineState.localMode, c.local);
    EXPECT_EQ(lineState.portIndex, c.index);
    EXPECT_EQ(lineState.irqNumber, c.irq);
  }
}

TEST_F(DoorTest, LastUserPortAboveCom4IsError10) {
  put("LASTUSER.DAT", lastUser().byte(1026, 4).bytes);
  EXPECT_EQ(run({"/O"}), 0);
  EXPECT_EQ(shownMessage(), "Invalid port setting(s) in LastUser.Dat.");
  // portIndex selects from four ports, so the refused value 4 must not be left in it even though
  // start-up has failed.
  EXPECT_LE(lineState.portIndex, 3);
  // With the port from the command line, the byte is not looked at.
  resetDoorState();
  EXPECT_EQ(run({"/C:1", "/O"}), -1);
  EXPECT_EQ(lineState.portIndex, 0);
  // A local caller's port byte does not matter.
  resetDoorState();
  put("LASTUSER.DAT", lastUser().byte(1026, 200).byte(1024, 0).bytes);
  EXPECT_EQ(run({"/O"}), -1);
  EXPECT_TRUE(lineState.localMode);
}

// The lengths sit one byte either side of the last field each reader needs. For /P the name ends
// at byte 108, so 109 bytes are enough and 108 are not; for /1 and /7 the time ends at byte 79,
// and for /O at byte 1031.
TEST_F(DoorTest, ShortAndLongBinaryFiles) {
  // Cut anywhere before the end of the name or the time: error 5.
  struct {
    std::string bytes;
    const char* sw;
    const char* file;
    int code;
  } cases[] = {
      {"", "/P", "PCBOARD.SYS", 5},
      {pcboardRecord().bytes.substr(0, 62), "/P", "PCBOARD.SYS", 5},
      {pcboardRecord().bytes.substr(0, 108), "/P", "PCBOARD.SYS", 5},
      {pcboardRecord().bytes.substr(0, 109), "/P", "PCBOARD.SYS", -1},  // no port byte: unchanged
      {pcboardSys().bytes.substr(0, 79), "/1", "PCBOARD.SYS", 5},
      {pcboardSys().bytes.substr(0, 80), "/7", "AUNTIE.SYS", -1},
      {lastUser().bytes.substr(0, 1031), "/O", "LASTUSER.DAT", 5},
      {lastUser().bytes.substr(0, 1032), "/O", "LASTUSER.DAT", -1},
  };
  for (auto& c : cases) {
    resetDoorState();
    for (const char* f : {"PCBOARD.SYS", "AUNTIE.SYS", "LASTUSER.DAT"}) fs::remove(fs::path(dir) / f);
    put(c.file, c.bytes);
    EXPECT_EQ(run({c.sw}), c.code == 5 ? 0 : -1) << c.sw << " " << c.bytes.size();
    if (c.code == 5) {
      EXPECT_EQ(shownError(), 5);
    }
  }
  resetDoorState();
  put("PCBOARD.SYS", pcboardRecord().bytes.substr(0, 109));
  EXPECT_EQ(run({"/P"}), -1);
  EXPECT_TRUE(lineState.localMode);
  // /N needs no name field.
  resetDoorState();
  // 63 bytes reach just to the end of the time word. That is enough here because the name from /N
  // stays and the name field is not needed.
  put("PCBOARD.SYS", pcboardRecord().bytes.substr(0, 63));
  EXPECT_EQ(run({"/N:BOB", "/P"}), -1);
  // A file longer than the record buffer: only its first 4096 bytes count.
  resetDoorState();
  Record big(1 << 20, '\xff');
  big.bytes.replace(0, 1100, lastUser().bytes);
  put("LASTUSER.DAT", big.bytes);
  EXPECT_EQ(run({"/O"}), -1);
  EXPECT_EQ(termState.userName, "JOHN SMITH");
}

TEST_F(DoorTest, GarbageTextFiles) {
  // NUL and 0xFF bytes, a huge line, a file of lone LFs: no crash.
  std::string garbage;
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>(i % 3 == 0 ? 0 : 0xFF);
  put("DOOR.SYS", garbage);
  EXPECT_EQ(run({"/S"}), 0);
  EXPECT_EQ(shownError(), 5);

  resetDoorState();
  put("DOOR.SYS", std::string(1 << 20, '\n'));
  EXPECT_EQ(run({"/D"}), 0);
  EXPECT_EQ(shownError(), 5);

  resetDoorState();
  put("DOOR.SYS", std::string(3, '\r') + "45\r" + std::string(100000, 'x') + "\r");
  EXPECT_EQ(run({"/D"}), -1);
  EXPECT_EQ(termState.userName, "");
  EXPECT_EQ(termState.timeLimit, 43);
}

TEST_F(DoorTest, HundredMegabyteDropFiles) {
  // A sparse file of 100 MB of NUL bytes: one endless line of text, or a
  // record whose first 4096 bytes are read.
  put("DOOR.SYS", "");
  // Growing an empty file leaves a hole on most file systems, so the test need not write the 100
  // MB.
  fs::resize_file(fs::path(dir) / "DOOR.SYS", 100u << 20);
  EXPECT_EQ(run({"/S"}), 0);
  EXPECT_EQ(shownError(), 5);

  resetDoorState();
  fs::rename(fs::path(dir) / "DOOR.SYS", fs::path(dir) / "PCBOARD.SYS");
  EXPECT_EQ(run({"/P"}), -1);
  EXPECT_EQ(termState.userName, "");
  // The time word is 0 and is raised to the floor of 8. The port byte is 0 as well, which means a
  // local caller.
  EXPECT_EQ(termState.timeLimit, 8);
  EXPECT_TRUE(lineState.localMode);
}

TEST_F(DoorTest, DirectoryInPlaceOfTheDropFile) {
  fs::create_directories(fs::path(dir) / "DOOR.SYS");
  EXPECT_EQ(run({"/S"}), 0);
  // A directory of the right name counts as a file that was not found, not as one that cannot be
  // read, and the search must leave it in place.
  EXPECT_EQ(shownError(), 4);
  EXPECT_TRUE(fs::is_directory(fs::path(dir) / "DOOR.SYS"));
}

}  // namespace
