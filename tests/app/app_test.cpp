// The menu door in-process on the test machine: the caller on a test line,
// the fake clock, program exits caught.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/menu.h"
#include "door/doorstate.h"
#include "e2e/expect.h"
#include "runtime/cmdline.h"
#include "serial/uart.h"
#include "term/input.h"
#include "testkit/testline.h"
#include "testkit/testmachine.h"

using expect::Stream;

namespace {

class App : public ::testing::Test {
 protected:
  App() {
    dir = std::filesystem::temp_directory_path() / ("quelmar-app-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    resetDoorState();
    resetMenuState();
  }
  ~App() override {
    pc::setTestIdle(nullptr);
    resetMenuState();
    resetDoorState();
    serial.reset();
    std::filesystem::remove_all(dir);
  }

  std::string write(const std::string& name, std::string_view bytes) {
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  }

  // A remote call on COM1: 38 minutes from now, the caller's keys taken from
  // `keys`, one each time the door sits waiting.
  void remote() {
    serial = std::make_unique<pc::TestSerial>();
    testkit::putDoorRemoteOnCom1();
    termState.userName = "Test Caller";
    termState.userNameKnown = true;
    termState.timeLimit = 38;
    termState.startHour = 12;
    termState.startMinute = 0;
    termState.colorEnabled = true;
    serialOpen();
    pc::setTestIdle([this] {
      machine.clock.advanceToNextTick();
      if (!keys.empty()) {
        line().push(keys.front());
        keys.pop_front();
      }
    });
  }
  pc::TestLine& line() { return serial->line(1); }

  void menuFile(const expect::Menu& m) { doorState.configPath = write("MENU.CFG", m.file()); }

  pc::TestMachine machine;
  std::unique_ptr<pc::TestSerial> serial;
  std::deque<std::string> keys;
  std::filesystem::path dir;
};

// ---- Menu file ------------------------------------------------------------------------

struct MenuCase {
  const char* name;
  std::string bytes;
  std::string bbs, title;
  std::vector<std::pair<std::string, std::string>> entries;
};

std::string pairs(int n) {
  std::string s = "B\r\nT\r\n";
  for (int i = 1; i <= n; ++i) s += "D" + std::to_string(i) + "\r\nP" + std::to_string(i) + "\r\n";
  return s;
}

TEST_F(App, MenuFileCases) {
  std::vector<std::pair<std::string, std::string>> twentyFive;
  for (int i = 1; i <= 25; ++i) twentyFive.push_back({"D" + std::to_string(i), "P" + std::to_string(i)});
  const std::string d75(75, 'd'), p90(90, 'p'), t70(70, 't');
  const MenuCase cases[] = {
      {"only titles", "Board\r\nTitle\r\n", "Board", "Title", {{"", ""}}},
      {"empty file", "", "", "", {{"", ""}}},
      {"one pair", "B\r\nT\r\nD1\r\nP1\r\n", "B", "T", {{"D1", "P1"}}},
      {"empty line after the last path", "B\r\nT\r\nD1\r\nP1\r\n\r\n", "B", "T", {{"D1", "P1"}, {"", ""}}},
      {"last path missing", "B\r\nT\r\nD1\r\nP1\r\nD2\r\n", "B", "T", {{"D1", "P1"}, {"D2", ""}}},
      {"no line end at the end", "B\r\nT\r\nD1\r\nP1", "B", "T", {{"D1", "P1"}}},
      {"long lines are cut",
       "B" + t70 + "\r\nT\r\n" + d75 + "\r\n" + p90 + "\r\n",
       "B" + t70.substr(0, 59),
       "T",
       {{d75.substr(0, 70), p90.substr(0, 80)}}},
      {"Ctrl-Z ends the file",
       "B\r\nT\r\nD1\r\nP1\r\n\x1A"
       "D2\r\nP2\r\n",
       "B",
       "T",
       {{"D1", "P1"}}},
      {"Ctrl-Z inside a line",
       "B\r\nT\r\nD1\r\nP\x1A"
       "1\r\n",
       "B",
       "T",
       {{"D1", "P"}}},
      {"bare CR line ends", "B\rT\rD1\rP1\r", "B", "T", {{"D1", "P1"}}},
      {"LF-only line ends are data", "B\nT\nD1\nP1\n", "B\nT\nD1\nP1\n", "", {{"", ""}}},
      {"twenty-five pairs", pairs(25), "B", "T", twentyFive},
      {"pairs after the 25th are not read", pairs(40), "B", "T", twentyFive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetMenuState();
    doorState.configPath = write("MENU.CFG", c.bytes);
    loadMenu();
    EXPECT_FALSE(menuState.textFile.isOpen());
    EXPECT_EQ(menuState.bbsName.str(), c.bbs);
    EXPECT_EQ(menuState.menuTitle.str(), c.title);
    ASSERT_EQ(menuState.entryCount, static_cast<int16_t>(c.entries.size()));
    for (int n = 1; n <= menuState.entryCount; ++n) {
      const auto& e = menuState.entries[n];
      EXPECT_EQ(e.letter, expect::letter(n)) << n;
      EXPECT_EQ(e.description.str(), c.entries[static_cast<size_t>(n - 1)].first) << n;
      EXPECT_EQ(e.path.str(), c.entries[static_cast<size_t>(n - 1)].second) << n;
    }
  }
  EXPECT_EQ(menuState.entries[17].letter, 'R');
  EXPECT_EQ(menuState.entries[25].letter, 'Z');
}

TEST_F(App, BinaryMenuFileStaysWithinTheTable) {
  std::string junk;
  uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245u + 12345u;
    junk += static_cast<char>(x >> 24);
  }
  doorState.configPath = write("MENU.CFG", junk);
  loadMenu();
  EXPECT_GE(menuState.entryCount, 1);
  EXPECT_LE(menuState.entryCount, 25);
}

TEST_F(App, CenterTitles) {
  struct Case {
    size_t length, front, back;
  } cases[] = {{0, 25, 25}, {20, 15, 15}, {21, 14, 15}, {49, 0, 1}, {50, 0, 0}, {55, 0, 0}, {60, 0, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.length);
    menuState.menuTitle = std::string(c.length, 'm');
    menuState.bbsName = std::string(c.length, 'b');
    centerTitles();
    EXPECT_EQ(menuState.menuTitle.str(),
              std::string(c.front, ' ') + std::string(c.length, 'm') + std::string(c.back, ' '));
    EXPECT_EQ(menuState.bbsName.str(),
              std::string(c.front, ' ') + std::string(c.length, 'b') + std::string(c.back, ' '));
  }
}

TEST_F(App, MenuFileNotFound) {
  remote();
  doorState.configPath = (dir / "NOPE.CFG").string();
  EXPECT_EQ(pc::exitCodeOf([] { loadMenu(); }), 1);
  std::string said = doorState.configPath.str() + " not found! ... Halting! Please Notify The Sysop!\r\n";
  EXPECT_EQ(line().takeSent(), said);
  EXPECT_EQ(machine.console(), said +
                                   "\a\a\aFormat:\r\n\r\n"
                                   "BBS Name [Line Length 50 Characters Maximum]\r\n"
                                   "Menu Description [Line Length 50 Characters Maximum]\r\n"
                                   "Choice [A] Description\r\n"
                                   "Path And Filename To Choice [A]\r\n"
                                   "Choice [B] Description\r\n"
                                   "Path And Filename To Choice [B]\r\n"
                                   "Etc..............\r\n");
}

// ---- Menu screen and selection -------------------------------------------------------------

class Screen : public App {
 protected:
  void SetUp() override {
    remote();
    menu.entries[1].second = write("TWO.TXT", "Only line\r\n");
    menuFile(menu);
    loadMenu();
    centerTitles();
  }
  expect::Menu menu{"Board", "Title", {{"First", "ONE.TXT"}, {"Second", "TWO.TXT"}, {"Third", "THREE.TXT"}}};
};

TEST_F(Screen, OnlyListedLettersSelectAndOnlyTheSelectionIsEchoed) {
  // A letter beyond the list, a digit, Enter, Escape, an extended key (0).
  keys = {"E", "5", "\r", "\x1b", std::string(1, '\0'), "b", " "};
  showMenu();
  EXPECT_FALSE(menuState.quitRequested);
  EXPECT_EQ(menuState.selectKey, 'b');
  EXPECT_EQ(menuState.chosenPath.str(), menu.entries[1].second);
  Stream s;
  expect::menuScreen(s, menu, 38);
  expect::echo(s, 'B');
  s.cls().ln("Only line");
  expect::endPrompt(s);
  s.wipe();
  EXPECT_EQ(line().takeSent(), s.out);
  EXPECT_FALSE(menuState.textFile.isOpen());
}

TEST_F(Screen, LowerCaseQuitEchoesUpperCase) {
  keys = {"q"};
  showMenu();
  EXPECT_TRUE(menuState.quitRequested);
  EXPECT_EQ(menuState.selectKey, 'q');
  std::string sent = line().takeSent();
  EXPECT_EQ(sent.substr(sent.size() - 3), "Q\r\n");
}

TEST_F(Screen, KeyTypedWhileDrawingIsDropped) {
  line().push("a");  // waits in the ring before the prompt
  keys = {"q"};
  showMenu();
  EXPECT_TRUE(menuState.quitRequested);
}

TEST_F(Screen, SeventeenthEntryIsR) {
  for (int i = 4; i <= 17; ++i) menu.entries.push_back({"E" + std::to_string(i), menu.entries[1].second});
  menuFile(menu);
  loadMenu();
  keys = {"r", " "};
  showMenu();
  EXPECT_EQ(menuState.chosenPath.str(), menu.entries[16].second);
  EXPECT_NE(line().takeSent().find("\x1b[00;01;37m  <\x1b[00;01;33mR\x1b[00;01;37m>  \x1b[00;01;31mE17\r\n"),
            std::string::npos);
}

TEST_F(Screen, TitlesOf51To60CharactersWidenTheirFrameRows) {
  // Such a title is neither centred nor cut: its row runs past the frame,
  // and a 61st character is not kept.
  for (size_t length : {51u, 55u, 60u, 61u}) {
    SCOPED_TRACE(length);
    std::string bbs(length, 'b'), title(length, 't');
    for (size_t i = 0; i < length; i += 10) bbs[i] = title[i] = static_cast<char>('0' + i / 10);
    expect::Menu wide{bbs, title, menu.entries};
    menuFile(wide);
    loadMenu();
    centerTitles();
    keys = {"q"};
    line().takeSent();
    showMenu();
    wide.bbs = bbs.substr(0, 60);
    wide.title = title.substr(0, 60);
    Stream s;
    expect::menuScreen(s, wide, 38);
    expect::echo(s, 'Q');
    std::string sent = line().takeSent();
    EXPECT_EQ(sent, s.out);
    EXPECT_NE(sent.find("\xBA\x1b[00;01;33m" + wide.title + "\x1b[00;01;35m\xBA \xB3\r\n"), std::string::npos);
  }
}

TEST_F(Screen, NegativeMinutesAreShown) {
  termState.timeLimit = -3;
  keys = {"q"};
  showMenu();
  EXPECT_NE(line().takeSent().find("You have -3 minutes left!\r\n"), std::string::npos);
}

TEST_F(Screen, InactivityBellThenTimeOutAtTheMenu) {
  int64_t start = machine.clock.localMicros(), bellAt = -1;
  pc::setTestIdle([&] {
    machine.clock.advanceToNextTick();
    if (bellAt < 0 && line().sent().find('\a') != std::string::npos) bellAt = machine.clock.localMicros();
  });
  EXPECT_EQ(pc::exitCodeOf([] { showMenu(); }), 0);
  double bell = (bellAt - start) / 1e6, end = (machine.clock.localMicros() - start) / 1e6;
  EXPECT_GT(bell, 60.9);
  EXPECT_LT(bell, 61.2);
  EXPECT_GT(end, 120.9);
  EXPECT_LT(end, 121.2);
  std::string sent = line().takeSent();
  const std::string tail = "SELECT: \x1b[00;01;37m\a\a\r\n";
  ASSERT_GE(sent.size(), tail.size());
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
  EXPECT_NE(machine.console().find("Program timeout.  No input for 2 minutes.\r\n"), std::string::npos);
}

TEST_F(Screen, CarrierLostWhileDrawing) {
  // A caller who stops reading: the transmitter fills part way through the
  // frame, then the line drops while the door waits to send.
  line().setTransmitCapacity(64);
  line().stallTransmitter(true);
  pc::setTestIdle([this] {
    machine.clock.advanceToNextTick();
    line().dropCarrier();
  });
  EXPECT_EQ(pc::exitCodeOf([] { showMenu(); }), 0);
  EXPECT_EQ(line().transmitQueued(), 64u);
  EXPECT_EQ(machine.console().find("SELECT: "), std::string::npos);
  EXPECT_NE(machine.console().find("Program timeout.  Carrier Dropped.\r\nReturning control to BBS.\r\n"),
            std::string::npos);
}

TEST_F(Screen, ChosenFileNotFound) {
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"missing", (dir / "NONE.TXT").string()}, {"directory", dir.string()}, {"empty path", ""}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    menu.entries[2].second = c.path;
    menuFile(menu);
    loadMenu();
    centerTitles();
    serialOpen();  // the exit before closed the port
    line().takeSent();
    machine.clearConsole();
    keys = {"c"};
    EXPECT_EQ(pc::exitCodeOf([] { showMenu(); }), 1);
    std::string sent = line().takeSent();
    std::string tail = "C\r\n" + expect::sgr(87) + c.path + " not found! ... Halting !!!!\r\nRETURNING...\r\n";
    ASSERT_GE(sent.size(), tail.size());
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
    const std::string& local = machine.console();
    const std::string localTail = "RETURNING...\r\n\a\a\a\r\n";
    EXPECT_EQ(local.substr(local.size() - localTail.size()), localTail);
  }
}

// ---- Viewer ----------------------------------------------------------------------------------

class Viewer : public App {
 protected:
  void SetUp() override { remote(); }
  // Lists a file as showMenu does after the choice; returns what was sent.
  std::string list(std::string_view bytes) {
    EXPECT_TRUE(menuState.textFile.open(write("FILE.TXT", bytes)));
    viewFile();
    menuState.textFile.close();
    return line().takeSent();
  }
};

TEST_F(Viewer, LongLineIsCutAndTheRestSkipped) {
  keys = {" "};
  std::string longLine = std::string(80, 'a') + std::string(40, 'b');
  Stream s;
  s.ln(std::string(80, 'a')).ln("next");
  expect::endPrompt(s);
  s.wipe();
  EXPECT_EQ(list(longLine + "\r\nnext\r\n"), s.out);
}

TEST_F(Viewer, LowerCaseStopOnTheLastLineStillShowsEnd) {
  keys = {"s", " "};
  auto lines = expect::numberedLines(22);
  Stream s;
  for (auto& l : lines) s.ln(l);
  expect::morePrompt(s);
  expect::moreAnswered(s);
  expect::endPrompt(s);
  s.wipe();
  EXPECT_EQ(list(expect::dosText(lines)), s.out);
}

TEST_F(Viewer, LowerCaseNonstop) {
  keys = {"n", " "};
  auto lines = expect::numberedLines(60);
  Stream s;
  for (int i = 0; i < 60; ++i) {
    s.ln(lines[static_cast<size_t>(i)]);
    if (i == 21) {
      expect::morePrompt(s);
      expect::moreAnswered(s);
    }
  }
  expect::endPrompt(s);
  s.wipe();
  EXPECT_EQ(list(expect::dosText(lines)), s.out);
}

TEST_F(Viewer, CarrierLostAtThePromptEndsTheCall) {
  // The caller answers N and hangs up at once: the door finds the carrier
  // gone at its next byte and ends the call; line 23 goes nowhere.
  pc::setTestIdle([this] {
    machine.clock.advanceToNextTick();
    if (line().sent().find(" to continue?") != std::string::npos && !line().gone()) {
      line().push("n");
      line().dropCarrier();
    }
  });
  EXPECT_TRUE(menuState.textFile.open(write("FILE.TXT", expect::dosText(expect::numberedLines(30)))));
  EXPECT_EQ(pc::exitCodeOf([] { viewFile(); }), 0);
  EXPECT_EQ(line().takeSent().find("Line 23"), std::string::npos);
  EXPECT_NE(machine.console().find("Program timeout.  Carrier Dropped.\r\n"), std::string::npos);
  menuState.textFile.close();
}

// A line without end (/dev/zero) is waited through as a prompt is: a key
// stops the listing after it, the bell and the time-out come, carrier loss
// ends the call. The fake clock moves a second at each wait.
TEST_F(Viewer, ALineWithoutEndIsWaitedThroughAsAPrompt) {
  std::filesystem::create_symlink("/dev/zero", dir / "ZERO.TXT");
  const std::string shownLine(80, '\0');
  struct Case {
    const char* name;
    double keyAt;  // seconds into the line; 0: none
    bool local, hangUp;
  } cases[] = {
      {"the caller's key at 5 s", 5, false, false},
      {"the sysop's key at 5 s", 5, true, false},
      {"no key: bell at 61 s, time-out at 121 s", 0, false, false},
      {"carrier lost at 5 s", 5, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serialOpen();
    line().takeSent();
    machine.clearConsole();
    int64_t start = machine.clock.localMicros(), bellAt = -1;
    bool acted = false;
    pc::setTestIdle([&] {
      if (bellAt < 0 && line().sent().find('\a') != std::string::npos) bellAt = machine.clock.localMicros();
      machine.clock.advanceSeconds(1);
      double t = static_cast<double>(machine.clock.localMicros() - start) / 1e6;
      if (c.keyAt > 0 && t >= c.keyAt && !acted) {
        acted = true;
        if (c.hangUp) line().dropCarrier();
        else if (c.local) machine.type("s");
        else line().push("s");
      }
    });
    ASSERT_TRUE(menuState.textFile.open((dir / "ZERO.TXT").string()));
    int code = pc::exitCodeOf([] { viewFile(); });
    menuState.textFile.close();
    double end = static_cast<double>(machine.clock.localMicros() - start) / 1e6;
    std::string sent = line().takeSent();
    if (c.keyAt > 0 && !c.hangUp) {
      // The listing stops as after any line: the line's first 80 bytes, no
      // END prompt, the key left for the menu's flushInput.
      EXPECT_EQ(code, -1);
      EXPECT_EQ(sent, shownLine + "\r\n");
      EXPECT_GE(end, c.keyAt);
      EXPECT_LT(end, c.keyAt + 2);
      EXPECT_TRUE(doorKeyPressed());
      flushInput();
    } else if (c.hangUp) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(sent, "");
      EXPECT_NE(machine.console().find("Program timeout.  Carrier Dropped.\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(code, 0);
      double bell = static_cast<double>(bellAt - start) / 1e6;
      EXPECT_GT(bell, 60.5);
      EXPECT_LT(bell, 62.5);
      EXPECT_GT(end, 120.5);
      EXPECT_LT(end, 122.5);
      EXPECT_EQ(sent, "\a\a\r\n");
      EXPECT_NE(machine.console().find("Program timeout.  No input for 2 minutes.\r\n"), std::string::npos);
    }
  }
}

// ---- Driver ----------------------------------------------------------------------------------

TEST_F(App, UsageExitSendsNothingToTheCaller) {
  serial = std::make_unique<pc::TestSerial>();
  setCommandLine(std::vector<std::string>{"QUELMAR.EXE", "/C:1", "/N:Test_Caller"});
  EXPECT_EQ(pc::exitCodeOf([] { runDoor(); }), 2);
  EXPECT_EQ(line().takeSent(), "");
  EXPECT_EQ(machine.console(),
            "You Need To Include The CONFIG Filename and Path With The /J:FILENAME.XXX\r\n"
            "Switch For This Door! Please See The QUELMAR Documentation For More Info!\r\n"
            "\r\n"
            "EXAMPLE: QUELMAR /6 /J:D:\\SF\\DOOR\\QUELMAR.CFG\r\n");
}

TEST_F(App, WholeCallInProcess) {
  serial = std::make_unique<pc::TestSerial>();
  expect::Menu menu{"Board", "Title", {{"One", write("ONE.TXT", "x\r\n")}}};
  // "a" arrives right behind the colour answer: the flush before the first
  // menu drops it, so it never selects the file.
  keys = {"Ya", "Q"};
  // A "/" would end the /J: path: the menu file is named the DOS way.
  std::string cfg = write("MENU.CFG", menu.file());
  std::replace(cfg.begin(), cfg.end(), '/', '\\');
  setCommandLine(std::vector<std::string>{"QUELMAR.EXE", "/C:1", "/N:Test_Caller", "/Z:40", "/J:" + cfg});
  pc::setTestIdle([this] {
    machine.clock.advanceToNextTick();
    if (!keys.empty()) {
      line().push(keys.front());
      keys.pop_front();
    }
  });
  EXPECT_EQ(pc::exitCodeOf([] { runDoor(); }), 0);
  Stream s;
  expect::colorQuestion(s, true);
  expect::menuScreen(s, menu, 38);
  expect::echo(s, 'Q');
  expect::closingBox(s);
  EXPECT_EQ(line().takeSent(), s.out);
}

// A line as a PC's UART sees a modem that lost its caller: DCD low, and the
// transmitter as ready as ever, so nothing the door sends ends the call.
// Records what the door sends after the loss while the driver's receive
// handler is still installed.
class DeadModemLine : public pc::TestLine {
 public:
  std::string dropAfter;        // the caller hangs up once this has been sent
  bool dropAtMenuFile = false;  // or once the menu file is open (the first file read)
  bool lost = false;
  std::string sentWithHandler;  // sent after the loss, the handler still installed
  // When the loss comes before the menu file is read: whether the handler
  // was still installed then (-1: not seen).
  int handlerAtMenuFile = -1;

  bool carrierDetect() override { return !lost && pc::TestLine::carrierDetect(); }
  void transmit(uint8_t byte) override {
    pc::TestLine::transmit(byte);
    if (lost) {
      if (handlerInstalled()) sentWithHandler += static_cast<char>(byte);
      return;
    }
    log_ += static_cast<char>(byte);
    if (!dropAfter.empty() && log_.ends_with(dropAfter)) lost = true;
  }
  bool pump() override {
    bool fileOpen = menuState.textFile.isOpen();
    if (fileOpen && !sawFile_) {
      if (dropAtMenuFile) lost = true;
      else if (lost) handlerAtMenuFile = handlerInstalled();
    }
    sawFile_ = sawFile_ || fileOpen;
    return pc::TestLine::pump();
  }

 private:
  static bool handlerInstalled() { return dosGetVector(static_cast<uint8_t>(lineState.irqVector)) == receiveInterrupt; }
  std::string log_;
  bool sawFile_ = false;
};

// The caller hangs up at points where the door sends without waiting for a
// key. Each pass of the menu loop looks at the carrier and hands the serial
// interrupt back as soon as it has gone; the loop itself ends on it, and
// the door then writes its closing box, as to a dead modem on a PC.
TEST_F(App, CarrierLostWhileTheTransmitterStaysReady) {
  struct Case {
    const char* name;
    std::string dropAfter;
    bool dropAtMenuFile;
    std::string keys;
    bool closingBox;      // else the wait that follows ends the call
    bool beforeMenuFile;  // the loss comes before the menu file is read
  } cases[] = {
      {"after the key at the END prompt", "END: <Any KEY To Continue>\x1b[79D", false, "Ya\r ", true, false},
      {"in the listing", "Line 5 of 30\r\n", false, "Ya\r ", false, false},
      {"before the MORE prompt", "Line 22 of 30\r\n", false, "Ya\r ", false, false},
      {"in the menu's choices", "First choice\r\n", false, "Y", false, false},
      {"while the menu file is read", "", true, "Y", false, false},
      {"after the colour answer", "Please enjoy the game.\r\n", false, "Y", false, true},
  };
  std::string listing;
  for (int i = 1; i <= 30; ++i) listing += "Line " + std::to_string(i) + " of 30\r\n";
  expect::Menu menu{"Board", "Title", {{"First choice", write("ONE.TXT", listing)}, {"Second choice", "TWO.TXT"}}};
  std::string cfg = write("MENU.CFG", menu.file());
  std::replace(cfg.begin(), cfg.end(), '/', '\\');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetDoorState();
    resetMenuState();
    serial.reset();  // before the next one: its end takes the hardware out
    serial = std::make_unique<pc::TestSerial>();
    DeadModemLine caller;
    serial->uart(1).attach(&caller);
    caller.dropAfter = c.dropAfter;
    caller.dropAtMenuFile = c.dropAtMenuFile;
    machine.clearConsole();
    setCommandLine(std::vector<std::string>{"QUELMAR.EXE", "/C:1", "/N:Test_Caller", "/Z:40", "/J:" + cfg});
    // One key each time the door waits, the next only after the last is taken.
    std::deque<char> left(c.keys.begin(), c.keys.end());
    pc::setTestIdle([&] {
      machine.clock.advanceToNextTick();
      if (!left.empty() && !caller.receiveReady() && !serialByteWaiting()) {
        caller.push(std::string(1, left.front()));
        left.pop_front();
      }
    });
    EXPECT_EQ(pc::exitCodeOf([] { runDoor(); }), 0);
    pc::setTestIdle(nullptr);
    ASSERT_TRUE(caller.lost);
    const std::string& local = machine.console();
    if (c.closingBox) {
      // The loop's own test: no menu again, the closing box instead.
      EXPECT_NE(local.find("Returning To The BBS..."), std::string::npos) << local;
      EXPECT_EQ(local.find("Carrier Dropped."), std::string::npos) << local;
      EXPECT_EQ(local.find("SELECT: ", local.find("END: ")), std::string::npos) << local;
    } else {
      EXPECT_EQ(caller.sentWithHandler, "");
      EXPECT_NE(local.find("Program timeout.  Carrier Dropped.\r\nReturning control to BBS.\r\n"), std::string::npos)
          << local;
    }
    if (c.beforeMenuFile) {
      EXPECT_EQ(caller.handlerAtMenuFile, 0) << "1: the handler was installed when the menu file was read";
    }
    serial->uart(1).attach(&serial->line(1));
  }
}

}  // namespace
