// The console: what reaches a terminal, the screen model, the BIOS cursor
// services and the end of the program on a failed write.
#include <fcntl.h>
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
      {"\x1b[1\xb3", "\u2502"},  // a broken sequence is left out, the byte shows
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
      {"\x1b[1\xb3", "\u2502"},                          // a broken sequence is left out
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

// A terminal is a DOS ANSI screen: what ANSI.SYS does not know is left out,
// and a byte the terminal would take for a control goes out as a glyph.
TEST(ConsoleOutput, ATerminalGetsOnlyWhatADosScreenKnows) {
  struct Case {
    std::string in, utf8, cp437, c;  // out in UTF-8, declared CP437, C locale
  } cases[] = {
      {"a\x1b"
       "cb\x1b"
       "7\x1b(0\x1b#8",
       "ab", "ab", "ab"},
      {"\x1b[?1000h\x1b[?2004h\x1b[?1049h\x1b[?25l\x1b[4h\x1b[3g", "", "", ""},
      {"\x1b[2Jx", "\x1b[2J\x1b[Hx", "\x1b[2J\x1b[Hx", "\x1b[2J\x1b[Hx"},
      {"\x1b[5;10f\x1b[2C\x1b[1;2r\x1b[5G\x1b[3S\x1b[2@\x1b[0 q", "\x1b[5;10f\x1b[2C", "\x1b[5;10f\x1b[2C",
       "\x1b[5;10f\x1b[2C"},
      {"\x1b[=3h\x1b[=7l\x1b[?7h\x1b[=1;2h", "\x1b[=3h\x1b[=7l\x1b[?7h", "\x1b[=3h\x1b[=7l\x1b[?7h",
       "\x1b[=3h\x1b[=7l\x1b[?7h"},
      {"\x1b[38:2:1:2:3m\x1b[1;31mA\x1b[>1u", "\x1b[1;31mA", "\x1b[1;31mA", "\x1b[1;31mA"},
      {"\x9b"
       "2J\x9d"
       "0;t\x9c\x90q\x9c",
       "\u00a22J\u00a50;t\u00a3\u00c9q\u00a3", "?2J?0;t\x9c?q\x9c", "?2J?0;t??q?"},
      {"\xc2\x9b"
       "1m\xe9",
       "\u252c\u00a21m\u0398", "\xc2?1m\xe9", "\xc2?1m\xe9"},
      {"\x84\x94\x81\x82\x98\x9a\x9e\x9f", "\u00e4\u00f6\u00fc\u00e9\u00ff\u00dc\u20a7\u0192", "\x84\x94\x81\x82????",
       "????????"},
      {std::string("\x0e\x0f\x05\x7f\x00\x1b\x1b\x18", 8), "\u266b\u263c\u2663\u2302 ", "???? ", "???? "},
      {"\a\b\t\r\n", "\a\b\t\r\n", "\a\b\t\r\n", "\a\b\t\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(through(true, true, c.in), c.utf8) << c.in;
    pc::ConsoleTranslator cp437(true, false, true);
    std::string out;
    cp437.translate(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), out);
    EXPECT_EQ(out, c.cp437) << c.in;
    EXPECT_EQ(through(true, false, c.in), c.c) << c.in;
  }
}

TEST(ConsoleOutput, LineWrapTurnedOffIsTurnedOnAtTheEnd) {
  for (std::string off : {"\x1b[?7l", "\x1b[=7l"}) {
    pc::ConsoleTranslator t(true, true);
    std::string out;
    EXPECT_EQ(t.restoreModes(), "");
    t.translate(reinterpret_cast<const unsigned char*>(off.data()), off.size(), out);
    EXPECT_EQ(t.restoreModes(), "\x1b[?7h");
    t.translate(reinterpret_cast<const unsigned char*>("\x1b[?7h"), 5, out);
    EXPECT_EQ(t.restoreModes(), "");
  }
  EXPECT_EQ(pc::ConsoleTranslator(false, false).restoreModes(), "");
}

// The status line's name is text: its controls show and move nothing.
TEST(ConsoleOutput, TextOfCharactersMovesNothing) {
  std::string name =
      "A\nB\bC\x1b[2JD\x1b"
      "c\x9b";
  auto text = [&](bool terminal, bool utf8, bool cp437) {
    pc::ConsoleTranslator t(terminal, utf8, cp437);
    std::string out;
    t.translateText(reinterpret_cast<const unsigned char*>(name.data()), name.size(), out);
    return out;
  };
  EXPECT_EQ(text(true, true, false), "A\u25d9B\u25d8C\u2190[2JD\u2190c\u00a2");
  EXPECT_EQ(text(true, false, true), "A?B?C?[2JD?c?");
  EXPECT_EQ(text(true, false, false), "A?B?C?[2JD?c?");
  EXPECT_EQ(text(false, false, false), name);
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

// A console whose reader has gone is detached and the door goes on; one
// that cannot be written (a full disk: /dev/full) is runtime error 101.
TEST(ConsoleFailure, AGoneReaderDetachesAFullDiskIsRuntimeError101) {
  pc::TestMachine machine;
  signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  pc::setConsoleCapture(false);
  pc::redirectConsole(p[1], -1);
  pc::setupConsoleOutput();
  EXPECT_EQ(pc::exitCodeOf([] { stdoutWrite("lost", 4); }), -1);
  EXPECT_EQ(pc::exitCodeOf([] { stdoutWrite("and more", 8); }), -1);
  close(p[1]);
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  pc::redirectConsole(full, -1);
  pc::setupConsoleOutput();
  EXPECT_EQ(pc::exitCodeOf([] { stdoutWrite("lost", 4); }), 101);
  pc::redirectConsole(1, 0);
  pc::setupConsoleOutput();
  close(full);
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
