// Command-line switches: the switch table, the once-rules, the order rules
// and the settlement after the last switch.
#include "door/doorstate.h"
#include "doortest.h"
#include "testkit/testname.h"

using doortest::DoorTest;

namespace {

// Runs start-up with different command lines and checks what it leaves behind. run() gives -1 when
// start-up accepts the switches and exit code 0 when it stops with a numbered error, which is then
// read from the screen. Refused command lines are mainly rows of the ErrorCase table; accepted
// ones have tests of their own that look into doorState, lineState and termState. Those three are
// global, so a test that runs start-up again calls resetDoorState() first, and earlier switches do
// not count towards the once-rules.
struct ErrorCase {
  std::vector<std::string> args;
  int code;
  const char* message;
};

class SwitchErrors : public DoorTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SwitchErrors, EndWithTheNumberedError) {
  const ErrorCase& c = GetParam();
  // Rows with /S:C:\BBS need a drop file to read, or the first switch would already fail and the
  // second never be judged.
  put("BBS/DOOR.SYS", doortest::fixture("DOOR.SYS"));
  EXPECT_EQ(run(c.args), 0);
  EXPECT_EQ(shownError(), c.code);
  EXPECT_EQ(shownMessage(), c.message);
}

const char* const Dup = "Duplicate directives.";
const char* const Bad = "Unknown or incorrect argument on command line.";
const char* const LWithC = "/L can not be used with either /C or /I";
const char* const IFormat = "Invalid format in /I:i:nnnn.";
const char* const XRange = "Hall of Fame limit out of range, must be in 1-19.";
const char* const CValue = "Invalid or missing value in /C:n.  'n' should be 1-4";

// Which check comes first decides many rows. /C and /I both set the port, so one after the other
// is a duplicate, and so are two drop-file switches, /9 included. /X:-1 and /X:20 are numbers
// outside the range (12), while /X:abc is no number at all (11). /I:4:3F8 and /I:4:03F80 have
// three and five address characters and fail on format (17); /I:4:03G8 has four and fails on its
// digits (18).
INSTANTIATE_TEST_SUITE_P(
    Table, SwitchErrors,
    ::testing::Values(
        // More than seven arguments, before anything else is looked at.
        ErrorCase{{"-L", "/L", "/L", "/L", "/L", "/L", "/L", "/L"}, 1, "Too many command line arguments."},
        ErrorCase{{"-L"}, 2, Bad}, ErrorCase{{"/"}, 2, Bad}, ErrorCase{{"L"}, 2, Bad}, ErrorCase{{"/E"}, 2, Bad},
        ErrorCase{{"/+"}, 2, Bad}, ErrorCase{{"/t"}, 2, Bad}, ErrorCase{{"/V"}, 2, Bad}, ErrorCase{{"/X"}, 2, Bad},
        ErrorCase{{"/Y"}, 2, Bad}, ErrorCase{{"/Z"}, 2, Bad}, ErrorCase{{"/Z:abc"}, 2, Bad}, ErrorCase{{"/Z:"}, 2, Bad},
        ErrorCase{{"/0"}, 3, "XBBS  file format not supported yet."},
        ErrorCase{{"/3"}, 3, "Opus-CBCS 1.13  file format not supported yet."},
        ErrorCase{{"/8"}, 3, "Sapphire BBS  file format not supported yet."},
        ErrorCase{{"/g"}, 3, "Genesis  file format not supported yet."},
        ErrorCase{{"/U:C:\\BBS"}, 3, "UBBS  file format not supported yet."}, ErrorCase{{"/C:1", "/I:4:03F8"}, 7, Dup},
        ErrorCase{{"/I:4:03F8", "/C:1"}, 7, Dup}, ErrorCase{{"/C:1", "/C:1"}, 7, Dup}, ErrorCase{{"/B", "/b"}, 7, Dup},
        ErrorCase{{"/K", "/K"}, 7, Dup}, ErrorCase{{"/Q", "/Q"}, 7, Dup}, ErrorCase{{"/L", "/l"}, 7, Dup},
        ErrorCase{{"/A", "/A:9"}, 7, Dup}, ErrorCase{{"/N:AL", "/N:BOB"}, 7, Dup}, ErrorCase{{"/X:5", "/X:6"}, 7, Dup},
        ErrorCase{{"/Y:C:\\BBS\\HOF.DAT", "/Y:C:\\BBS\\HOF.DAT"}, 7, Dup}, ErrorCase{{"/Z:30", "/Z:30"}, 7, Dup},
        ErrorCase{{"/9", "/9"}, 7, Dup}, ErrorCase{{"/9", "/S:C:\\BBS"}, 7, Dup},
        ErrorCase{{"/S:C:\\BBS", "/9"}, 7, Dup}, ErrorCase{{"/S:C:\\BBS", "/D:C:\\BBS"}, 7, Dup},
        ErrorCase{{"/S:C:\\BBS", "/S:C:\\BBS"}, 7, Dup},
        // A second directive is refused before its file is looked for.
        ErrorCase{{"/S:C:\\BBS", "/P:C:\\NOWHERE"}, 7, Dup},
        ErrorCase{{"/Y:C:\\NO\\SUCH\\HOF.DAT"}, 8, "Path/Filename for Hall of Fame is not valid."},
        ErrorCase{{"/Y:C:\\BBS"}, 8, "Path/Filename for Hall of Fame is not valid."},
        ErrorCase{{"/X:abc"}, 11, "Invalid or missing numeric in /X:nn."},
        ErrorCase{{"/X:"}, 11, "Invalid or missing numeric in /X:nn."}, ErrorCase{{"/X:0"}, 12, XRange},
        ErrorCase{{"/X:20"}, 12, XRange}, ErrorCase{{"/X:-1"}, 12, XRange}, ErrorCase{{"/C:5"}, 13, CValue},
        ErrorCase{{"/C"}, 13, CValue}, ErrorCase{{"/C:0"}, 13, CValue}, ErrorCase{{"/L", "/C:1"}, 16, LWithC},
        ErrorCase{{"/C:1", "/L"}, 16, LWithC}, ErrorCase{{"/L", "/I:4:03F8"}, 16, LWithC},
        ErrorCase{{"/I:4:03F8", "/L"}, 16, LWithC}, ErrorCase{{"/I:4:3F8"}, 17, IFormat},
        ErrorCase{{"/I:G:03F8"}, 17, IFormat}, ErrorCase{{"/I"}, 17, IFormat}, ErrorCase{{"/I:4-03F8"}, 17, IFormat},
        ErrorCase{{"/I:4:03F80"}, 17, IFormat}, ErrorCase{{"/I:4"}, 17, IFormat},
        ErrorCase{{"/I:4:03G8"}, 18, "03G8 is not a valid Hexadecimal address in /I statement."},
        ErrorCase{{"/A:abc"}, 19, "Invalid numeric in /A:x."},
        ErrorCase{{"/A:4"}, 20, "/A timeleft should be at least 5."},
        ErrorCase{{"/A:-10"}, 20, "/A timeleft should be at least 5."}),
    [](const auto& info) {
      // GoogleTest needs a unique name of letters, digits and underscores for each row. The word
      // "empty" keeps /Z and /Z: apart, which both give error 2 and differ only in punctuation.
      std::string words = "Error" + std::to_string(info.param.code);
      for (const std::string& a : info.param.args) words += " " + a + (a.ends_with(':') ? " empty" : "");
      return testkit::testName(words);
    });

TEST_F(DoorTest, NoSwitchesLeaveTheDoorLocal) {
  EXPECT_EQ(run({}), -1);
  const DoorState& d = doorState;
  EXPECT_TRUE(lineState.localMode);
  EXPECT_FALSE(termState.remoteMode);
  EXPECT_EQ(lineState.portBase, 0x3F8);
  // This and the mask follow from the default IRQ 4: vector 0x08 + 4 = 0x0C, and 0xFF with bit 4
  // cleared is 0xEF.
  EXPECT_EQ(lineState.irqVector, 0x0C);
  EXPECT_EQ(lineState.picMask, 0xEF);
  EXPECT_EQ(termState.screenRows, 24);
  EXPECT_FALSE(termState.userNameKnown);
  EXPECT_FALSE(termState.timeLimitKnown);
  EXPECT_EQ(termState.windowLeft, 1);
  EXPECT_EQ(termState.windowTop, 1);
  EXPECT_EQ(termState.windowRight, 80);
  EXPECT_EQ(termState.windowBottom, 24);
  EXPECT_TRUE(lineState.carrierCheck);
  EXPECT_EQ(d.hallOfFamePath, "");
  EXPECT_EQ(machine.console(), "");
}

// This test has no DoorTest fixture and reads the globals directly, so they must still hold their
// defaults when it begins. It resets them at the end because it changes the port.
TEST(DoorStateRecord, DefaultsAndTables) {
  DoorState d;
  const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lineState.comBaseTable[i], bases[i]);
  for (int irq = 0; irq < 16; ++irq) {
    EXPECT_EQ(lineState.irqVectorTable[irq], irq < 8 ? 0x08 + irq : 0x70 + irq - 8) << irq;
    EXPECT_EQ(lineState.irqMaskTable[irq], irq < 8 ? (0xFF & ~(1 << irq)) : 0xFB) << irq;
  }
  EXPECT_EQ(lineState.irqNumber, 4);
  EXPECT_TRUE(lineState.localMode);
  EXPECT_FALSE(termState.remoteMode);
  EXPECT_TRUE(lineState.carrierCheck);
  EXPECT_EQ(d.timeLeftSetting, 10);
  EXPECT_EQ(lineState.portBase, 0x3F8);
  EXPECT_EQ(lineState.portIndex, 0);
  EXPECT_EQ(lineState.irqVector, 0x0C);
  EXPECT_EQ(lineState.picMask, 0xEF);
  EXPECT_EQ(d.hallOfFameLimit, 20);
  EXPECT_EQ(termState.savedColumn, 1);
  EXPECT_EQ(termState.savedRow, 1);
  EXPECT_EQ(termState.screenRows, 0);
  EXPECT_EQ(termState.timeLimit, 0);
  for (uint8_t p : d.extraSwitchPositions) EXPECT_EQ(p, 0);

  lineState.portIndex = 3;
  lineState.irqNumber = 9;
  doorState = d;
  // Works out the three port fields from the index and the IRQ: index 3 picks base 0x2E8, and IRQ
  // 9 gives vector 0x70 + 9 - 8 = 0x71 with the shared mask 0xFB.
  derivePortSettings();
  EXPECT_EQ(lineState.portBase, 0x2E8);
  EXPECT_EQ(lineState.irqVector, 0x71);
  EXPECT_EQ(lineState.picMask, 0xFB);
  resetDoorState();
}

TEST_F(DoorTest, StartResetsTheCallerFields) {
  // Values left by an earlier caller must not survive into the next start, or a missing name or
  // time would pass for a known one.
  termState.userNameKnown = termState.userDetailKnown = termState.timeLimitKnown = true;
  termState.screenRows = 50;
  EXPECT_EQ(run({}), -1);
  EXPECT_FALSE(termState.userNameKnown);
  EXPECT_FALSE(termState.userDetailKnown);
  EXPECT_FALSE(termState.timeLimitKnown);
  EXPECT_EQ(termState.screenRows, 24);
}

TEST_F(DoorTest, PortSwitches) {
  // Each row holds one switch and the port fields it leads to. /C changes the index and base and
  // keeps IRQ 4; /I gives the IRQ and the base directly and leaves the index at 0. /I:B:02E8 means
  // IRQ 11: vector 0x70 + 3 = 0x73, mask 0xFB. The colon after the letter may be left out, as in
  // /C4 and /I3:2F8A.
  struct Case {
    std::vector<std::string> args;
    uint16_t base, vector;
    uint8_t mask, irq;
    uint16_t index;
  } cases[] = {
      {{"/C:2"}, 0x2F8, 0x0C, 0xEF, 4, 1},                                              // /C sets no IRQ
      {{"/C4"}, 0x2E8, 0x0C, 0xEF, 4, 3},        {{"/c:12"}, 0x2F8, 0x0C, 0xEF, 4, 1},  // the last character counts
      {{"/I:B:02E8"}, 0x2E8, 0x73, 0xFB, 11, 0}, {{"/i:b:02e8"}, 0x2E8, 0x73, 0xFB, 11, 0},
      {{"/I:4:03F8"}, 0x3F8, 0x0C, 0xEF, 4, 0},  {{"/I3:2F8A"}, 0x2F8A, 0x0B, 0xF7, 3, 0},
      {{"/I:7:0278"}, 0x278, 0x0F, 0x7F, 7, 0},  {{"/I:F:0100"}, 0x100, 0x77, 0xFB, 15, 0},
  };
  for (const Case& c : cases) {
    resetDoorState();
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(run(c.args), -1);
    EXPECT_FALSE(lineState.localMode);
    EXPECT_TRUE(termState.remoteMode);
    EXPECT_EQ(lineState.portBase, c.base);
    EXPECT_EQ(lineState.irqVector, c.vector);
    EXPECT_EQ(lineState.picMask, c.mask);
    EXPECT_EQ(lineState.irqNumber, c.irq);
    EXPECT_EQ(lineState.portIndex, c.index);
  }
}

TEST_F(DoorTest, FlagSwitchesAndCaseFolding) {
  EXPECT_EQ(run({"/b", "/K", "/q", "/l", "/x:5", "/a:30"}), -1);
  const DoorState& d = doorState;
  EXPECT_TRUE(lineState.ctsHandshake);
  EXPECT_FALSE(lineState.carrierCheck);
  EXPECT_TRUE(termState.quietLocal);
  EXPECT_TRUE(d.lGiven);
  EXPECT_TRUE(lineState.localMode);
  EXPECT_EQ(d.hallOfFameLimit, 5);
  EXPECT_EQ(d.timeLeftSetting, 30);

  resetDoorState();
  // A bare /A keeps the default of 10. The dollar sign marks hexadecimal, so $13 is 19, the
  // highest limit allowed.
  EXPECT_EQ(run({"/A", "/X:$13"}), -1);
  EXPECT_EQ(doorState.timeLeftSetting, 10);
  EXPECT_EQ(doorState.hallOfFameLimit, 19);
}

TEST_F(DoorTest, CallerNameSwitch) {
  EXPECT_EQ(run({"/N:JOHN_SMITH"}), -1);
  EXPECT_EQ(termState.userName, "JOHN SMITH");
  EXPECT_TRUE(termState.userNameKnown);

  resetDoorState();
  // The two empty names before BOB raise no duplicate error, because an empty name does not mark
  // the switch as given.
  EXPECT_EQ(run({"/N:", "/N", "/N:BOB"}), -1);  // empty names do nothing
  EXPECT_EQ(termState.userName, "BOB");

  resetDoorState();
  EXPECT_EQ(run({"/N"}), -1);
  EXPECT_FALSE(termState.userNameKnown);
  EXPECT_FALSE(doorState.nGiven);

  resetDoorState();
  EXPECT_EQ(run({"/N:" + std::string(60, 'A')}), -1);
  EXPECT_EQ(termState.userName.size(), 39u);
}

// /J drops the slash, the letter and one more character, whatever it is, and takes the rest as the
// path. It has no once-rule: the last one wins.
TEST_F(DoorTest, MenuFilePath) {
  struct {
    std::vector<std::string> args;
    const char* path;
  } cases[] = {
      {{"/J:MENU.CFG"}, "MENU.CFG"},
      {{"/J:MENU.CFG/L"}, "MENU.CFG"},  // the /L part is not a switch
      {{"/JXMENU.CFG"}, "MENU.CFG"},
      {{"/j:C:\\DOORS\\MENU.CFG"}, "C:\\DOORS\\MENU.CFG"},
      {{"/J:"}, ""},
      {{"/J"}, ""},
      {{"/J:FIRST.CFG", "/J:SECOND.CFG"}, "SECOND.CFG"},
  };
  for (const auto& c : cases) {
    resetDoorState();
    EXPECT_EQ(run(c.args), -1) << c.args[0];
    EXPECT_EQ(doorState.configPath, c.path) << c.args[0];
  }
  EXPECT_FALSE(doorState.lGiven);

  resetDoorState();
  std::string longPath = "/J:" + std::string(300, 'X');
  EXPECT_EQ(run({longPath}), -1);
  EXPECT_EQ(doorState.configPath.size(), 252u);  // the argument is cut to 255 first
}

TEST_F(DoorTest, HallOfFamePath) {
  put("GAMES/README", "x");
  put("BBS/HOF.DAT", "scores");
  // The second argument of run() is the score file's name. /Y names a directory here, so that name
  // is added to it, with a backslash only where none is there yet.
  EXPECT_EQ(run({"/Y:C:\\GAMES"}, "HOF.DAT"), -1);
  EXPECT_EQ(doorState.hallOfFamePath, "C:\\GAMES\\HOF.DAT");
  EXPECT_FALSE(present("GAMES/HOF.DAT"));  // the test file is gone again

  resetDoorState();
  EXPECT_EQ(run({"/Y:C:\\GAMES\\"}, "HOF.DAT"), -1);
  EXPECT_EQ(doorState.hallOfFamePath, "C:\\GAMES\\HOF.DAT");

  resetDoorState();
  EXPECT_EQ(run({"/Y:C:\\BBS\\HOF.DAT"}, "OTHER.DAT"), -1);
  EXPECT_EQ(doorState.hallOfFamePath, "C:\\BBS\\HOF.DAT");
  EXPECT_EQ(read("BBS/HOF.DAT"), "scores");

  // With the menu door's empty file name, a directory is not a file.
  resetDoorState();
  EXPECT_EQ(run({"/Y:C:\\GAMES"}), 0);
  EXPECT_EQ(shownError(), 8);

  // Without /Y: the program's directory (with /9) and the file name.
  resetDoorState();
  EXPECT_EQ(run({"/9"}, "HOF.DAT"), -1);
  EXPECT_EQ(doorState.programDir, "C:\\DOORS\\");
  EXPECT_EQ(doorState.hallOfFamePath, "C:\\DOORS\\HOF.DAT");
  EXPECT_TRUE(doorState.dropFileGiven);

  resetDoorState();
  EXPECT_EQ(run({}, "HOF.DAT"), -1);
  EXPECT_EQ(doorState.hallOfFamePath, "HOF.DAT");
}

// The directory is all of argv0 up to and including the last backslash, slash or colon, and empty
// when there is none.
TEST_F(DoorTest, ProgramDirectoryForms) {
  struct {
    const char* argv0;
    const char* dir;
  } cases[] = {
      {"C:\\DOORS\\MENU.EXE", "C:\\DOORS\\"},
      {"C:MENU.EXE", "C:"},
      {"MENU.EXE", ""},
      {"/usr/local/bin/quelmar", "/usr/local/bin/"},
  };
  for (const auto& c : cases) {
    resetDoorState();
    argv0 = c.argv0;
    EXPECT_EQ(run({"/9"}), -1);
    EXPECT_EQ(doorState.programDir, c.dir) << c.argv0;
  }
  resetDoorState();
  // The directory would be 104 characters long here and is cut to 67.
  argv0 = "C:\\" + std::string(100, 'D') + "\\MENU.EXE";
  EXPECT_EQ(run({"/9"}), -1);
  EXPECT_EQ(doorState.programDir.size(), 67u);
}

TEST_F(DoorTest, CommandLineTime) {
  machine.clock.set(2026, 3, 7, 14, 5, 9, 370000);
  EXPECT_EQ(run({"/Z:30"}), -1);
  const DoorState& d = doorState;
  EXPECT_TRUE(termState.timeLimitKnown);
  EXPECT_EQ(termState.timeLimit, 28);
  EXPECT_EQ(d.zMinutes, 30);
  EXPECT_EQ(termState.startHour, 14);
  EXPECT_EQ(termState.startMinute, 5);
  EXPECT_EQ(termState.startSecond, 9);
  EXPECT_EQ(termState.startHundredths, 37);

  // The limit is the given minutes less 2, at most 50: 90 gives 88 and so 50, 52 gives exactly 50,
  // and $20 is 32 and gives 30. zMinutes keeps the value from before that step, held to 0 to 255.
  struct {
    const char* arg;
    int limit;
    int zMinutes;
  } cases[] = {
      {"/Z:90", 50, 90},
      {"/Z:52", 50, 52},
      {"/Z:$20", 30, 32},
      {"/Z:2", 0, 2},
      // Below 2 there is nothing to take 2 minutes from: no cap, as in the
      // drop-file rule; above 255 the value is held to 255.
      {"/Z:1", 50, 1},
      {"/Z:0", 50, 0},
      {"/Z:-7", 50, 0},
      {"/Z:300", 50, 255},
      {"/Z:+12", 10, 12},
  };
  for (const auto& c : cases) {
    resetDoorState();
    EXPECT_EQ(run({c.arg}), -1) << c.arg;
    EXPECT_EQ(termState.timeLimit, c.limit) << c.arg;
    EXPECT_EQ(doorState.zMinutes, c.zMinutes) << c.arg;
  }

  // After /9 no limit has been set: /Z sets it as it does alone.
  resetDoorState();
  machine.clock.set(2026, 1, 1, 9, 30, 0);
  EXPECT_EQ(run({"/9", "/Z:30"}), -1);
  EXPECT_TRUE(termState.timeLimitKnown);
  EXPECT_EQ(termState.timeLimit, 28);
  EXPECT_EQ(termState.startHour, 9);
  EXPECT_EQ(termState.startMinute, 30);
}

TEST_F(DoorTest, ExtraSwitchCharacters) {
  std::bitset<256> extra;
  extra.set('+');
  extra.set('E');
  extra.set('.');
  // E is accepted here although the table above refuses it, because the door's own set adds it. A
  // slot holds the argument's position, counted from 1: /+ is third and /. is fourth.
  EXPECT_EQ(run({"/L", "/E:anything", "/+", "/."}, "", extra), -1);
  EXPECT_EQ(doorState.extraSwitchPositions[0], 3);  // '+'
  EXPECT_EQ(doorState.extraSwitchPositions[5], 4);  // '.'
  for (int slot : {1, 2, 3, 4}) EXPECT_EQ(doorState.extraSwitchPositions[slot], 0);

  resetDoorState();
  EXPECT_EQ(run({"/+", "/+"}, "", extra), 0);
  EXPECT_EQ(shownError(), 7);

  resetDoorState();
  EXPECT_EQ(run({"/E", "/E"}, "", extra), -1);  // no slot: no once-rule

  resetDoorState();
  // Built-in switches work in either case, but the door's own set is matched exactly, so e is not
  // E.
  EXPECT_EQ(run({"/e"}, "", extra), 0);  // tested as written
  EXPECT_EQ(shownError(), 2);

  resetDoorState();
  EXPECT_EQ(run({"/-"}, "", extra), 0);
  EXPECT_EQ(shownError(), 2);
}

TEST_F(DoorTest, LongArgumentsAreCut) {
  // /C looks at the last character of the argument as cut to 255.
  std::string arg = "/C:" + std::string(252, '2') + "9";
  // The argument has 256 characters, so its final 9 is lost and the last one kept is a 2, which
  // selects index 1. Uncut, the 9 would be error 13.
  EXPECT_EQ(run({arg}), -1);
  EXPECT_EQ(lineState.portIndex, 1);
}

}  // namespace
