// The console: what reaches a terminal, the screen model, the BIOS cursor
// services and the end of the program on a failed write.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "pc/console/console.h"
#include "platform/platform.h"
#include "testkit/testmachine.h"

namespace {

std::string through(bool terminal, bool utf8, const std::string& in) {
  pc::ConsoleTranslator t(terminal, utf8);
  std::string out;
  t.translate(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out);
  return out;
}

TEST(ConsoleOutput, AFileOrPipeGetsTheBytesUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += "\x1b[2J\x1b[00;01;34m";
  EXPECT_EQ(through(false, false, all), all);
}

TEST(ConsoleOutput, ATerminalIsHomedAfterTheClearAsByTheDosDriver) {
  EXPECT_EQ(through(true, false, "a\x1b[2Jb\xc9"), "a\x1b[2J\x1b[Hb\xc9");
  EXPECT_EQ(through(true, false, "\x1b[J\x1b[1J"), "\x1b[J\x1b[1J");
}

TEST(ConsoleOutput, AUtf8TerminalGetsTheCp437Glyphs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xc9\xcd\xbb", "\u2554\u2550\u2557"},
      {"\x01\x03\x7f", "\u263a\u2665\u2302"},
      {"\x82\xe1\xff", "\u00e9\u00df\u00a0"},
      {"\a\b\t\n\r", "\a\b\t\n\r"},
      {"\x1b[00;01;34mHi\x1b[K", "\x1b[00;01;34mHi\x1b[K"},
      {"\x1b[2J", "\x1b[2J\x1b[H"},
      {"\x1b[1\xb3", "\x1b[1\u2502"},  // a broken sequence shows the byte
  };
  for (const Case& c : cases) EXPECT_EQ(through(true, true, c.in), c.out);
}

TEST(ConsoleOutput, SequencesSplitAcrossWritesStayWhole) {
  pc::ConsoleTranslator t(true, true);
  std::string out;
  t.translate(reinterpret_cast<const unsigned char*>("\x1b[2"), 3, out);
  t.translate(reinterpret_cast<const unsigned char*>("J\xb0"), 2, out);
  EXPECT_EQ(out, "\x1b[2J\x1b[H\u2591");
}

TEST(ConsoleOutput, ATerminalGetsNoStringsOrQueries) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\x1b]0;owned\ab", "ab"},                // window title, ended by BEL
      {"a\x1b]52;c;cm0gLXJmIH4=\x1b\\b", "ab"},  // clipboard write, ended by ST
      {"a\x1bP$q m\x1b\\b", "ab"},               // DECRQSS
      {"a\x1bP+q544e\x1b\\b", "ab"},             // XTGETTCAP
      {"a\x1b_apc\x1b\\b\x1b^pm\x1b\\c\x1bXsos\x18"
       "d",
       "abcd"},
      {"a\x1b]0;x\x1b[1mb", "a\x1b[1mb"},  // an ESC ends the string
      {"\x1b[6n\x1b[5n\x1b[?6n\x1b[c\x1b[0c\x1b[>c\x1b[=c\x1bZ", ""},
      {"\x1b[x\x1b[18t\x1b[8;100;300t\x1b[?25$p\x1b[2$w\x1b[1;1;1;1;1*y", ""},
      {"\x1b[>q\x1b[?u\x1b[>1u\x1b[>4;2m\x1b[?1;1S", ""},
      // What ANSI.SYS and the door use goes on.
      {"\x1b[s\x1b[u\x1b[1;37;44m\x1b[10;5H\x1b[K\x1b[3A\x1b[=7h\x1b[?7l",
       "\x1b[s\x1b[u\x1b[1;37;44m\x1b[10;5H\x1b[K\x1b[3A\x1b[=7h\x1b[?7l"},
      {"\x1b[1\xb3", "\x1b[1\u2502"},                    // a broken sequence still shows
      {"\x1b[" + std::string(200, '0') + "6nok", "ok"},  // too long to hold: left out
  };
  for (const Case& c : cases) EXPECT_EQ(through(true, true, c.in), c.out) << c.in;
  // The same without UTF-8, split at every byte.
  for (const Case& c : cases) {
    pc::ConsoleTranslator t(true, false);
    std::string out;
    for (unsigned char b : c.in) t.translate(&b, 1, out);
    EXPECT_EQ(out, through(true, false, c.in)) << c.in;
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
  }
  // A file or pipe still gets them as they are.
  EXPECT_EQ(through(false, false, "\x1b]0;t\a\x1b[6n"), "\x1b]0;t\a\x1b[6n");
}

TEST(ScreenModel, ShowsTheLocalScreenAsCp437Text) {
  pc::TestMachine machine;
  std::string frame = "\xc9\xcd\xbb\r\n\xba\x01\xba";
  stdoutWrite(frame.data(), frame.size());
  EXPECT_EQ(machine.screenLine(0).substr(0, 3), "\xc9\xcd\xbb");
  EXPECT_EQ(machine.screenLine(1).substr(0, 3), "\xba\x01\xba");
  EXPECT_EQ(machine.console(), frame);  // the capture holds the bytes written
  const char* clear = "\x1b[2JTop";
  stdoutWrite(clear, 7);
  EXPECT_EQ(machine.screen(), "Top" + std::string(24, '\n'));
}

TEST(ScreenModel, SequencesWithManyArgumentsKeepTheModelWhole) {
  // libvterm (0.1) overruns its argument table on ESC [ with 17 colons or
  // 30 arguments, also with a control among them, and on some strings.
  pc::TestMachine machine;
  for (const std::string& args : {std::string(17, ':'), std::string(40, ':'), std::string(60, ';'), [] {
                                    std::string a;
                                    for (int i = 0; i < 40; ++i) a += "1;";
                                    return a;
                                  }()}) {
    std::string seq = "\x1b[" + args + "mX\x1b[1;33mY";
    stdoutWrite(seq.data(), seq.size());
  }
  // A control inside a sequence, which a terminal carries out and then goes
  // on with the sequence, and strings the model leaves out (libvterm
  // mishandles an ESC and a control inside a DCS string).
  for (const std::string& seq :
       {std::string("\x1b[::::::::::::::\t:::::::::mZ"), std::string("\x1bP\x9c\r\x1b\x13\x13\x13Z"),
        std::string("\x1b]0;title\aZ"), std::string("\x1b_x\x1b\\Z"), std::string("\x1b\n[:::::::::::::::::::mW\x1b[A"),
        std::string("\x1b [:::::::::::::::::::m\x1b(BW\x1b[A"),
        std::string("\x1b\x10\xc1\x10[:::::::::::::::::::\n::W\x1b[A"),
        std::string("\r\x1b\n[::::\0\x1b [::::::::::::::\0W\x1b[A", 31)}) {
    stdoutWrite(seq.data(), seq.size());
  }
  std::string after = "\r\nStill here";
  stdoutWrite(after.data(), after.size());
  EXPECT_EQ(machine.screenLine(0).substr(0, 8), "XYXYXYXY");
  EXPECT_NE(machine.screenLine(0).find("ZZ"), std::string::npos) << machine.screenLine(0);
  EXPECT_EQ(machine.screenLine(0).find("title"), std::string::npos) << machine.screenLine(0);
  EXPECT_EQ(machine.screenLine(1).substr(0, 10), "Still here");
}

TEST(ScreenModel, BiosCursorServices) {
  pc::TestMachine machine;
  uint8_t row = 99, col = 99;
  stdoutWrite("\x1b[7;12H", 7);
  biosGetCursor(row, col);
  EXPECT_EQ(row, 6);
  EXPECT_EQ(col, 11);
  stdoutWrite("\x1b[s", 3);
  biosSetCursor(24, 0);
  stdoutWrite("Status", 6);
  biosGetCursor(row, col);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(col, 6);
  stdoutWrite("\x1b[u", 3);
  biosGetCursor(row, col);
  EXPECT_EQ(row, 6);
  EXPECT_EQ(col, 11);
  EXPECT_EQ(machine.screenLine(24).substr(0, 7), "Status ");
  // The set-cursor service is no output of the door's.
  EXPECT_EQ(machine.console(), "\x1b[7;12H\x1b[sStatus\x1b[u");
}

TEST(ConsoleFailure, ATerminalThatHungUpIsNoWriteError) {
  // The sysop closing the terminal window is no disk write error (runtime
  // error 101): the call goes on to its hang-up exit.
  pc::TestMachine machine;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pc::setConsoleCapture(false);
  pc::redirectConsole(slave, -1);
  pc::setupConsoleOutput();
  close(master);
  EXPECT_EQ(pc::exitCodeOf([] {
              stdoutWrite("gone", 4);
              stdoutWrite("still gone", 10);
            }),
            -1);
  pc::redirectConsole(1, 0);
  pc::setupConsoleOutput();
  close(slave);
}

TEST(ConsoleFailure, AFailedWriteIsRuntimeError101) {
  pc::TestMachine machine;
  signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  pc::setConsoleCapture(false);
  pc::redirectConsole(p[1], -1);
  pc::setupConsoleOutput();
  EXPECT_EQ(pc::exitCodeOf([] { stdoutWrite("lost", 4); }), 101);
  pc::redirectConsole(1, 0);
  pc::setupConsoleOutput();
  close(p[1]);
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
