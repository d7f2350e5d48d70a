/*
 * Checks the runtime layer from the outside: strings of fixed capacity, text read line by line,
 * the pause before an open, DOS paths turned into host paths, and number parsing. The file tests
 * write exact bytes into a fresh temporary directory, open them and compare what each read gives,
 * so line ends, cuts and the end of the text are fixed byte by byte. The environment variables,
 * the current directory and the open pause belong to the whole process, so a test that changes one
 * undoes it before it returns.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/appendfile.h"
#include "runtime/dosfile.h"
#include "runtime/dospath.h"
#include "runtime/halt.h"
#include "runtime/numbers.h"
#include "runtime/shortstring.h"
#include "runtime/textfile.h"
#include "testkit/testmachine.h"

namespace fs = std::filesystem;

namespace {

// Owns one directory for the length of a test. Declared ahead of the TextFile objects, it is
// destroyed after them, so the files are closed before the tree goes.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quelmar-rt-XXXXXX";
    // mkdtemp writes the unique name over the six X's in place, which is why the template is a
    // writable array and not a string literal.
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  // Writes the bytes in binary mode, so CR, LF and NUL arrive unchanged, and replaces a file of
  // the same name. The stream is a temporary: it is closed at the end of its statement, before the
  // caller gets the path to open.
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string path;
};

// Makes a fixed number of reads and never asks for the end of the text, so reads past it show up
// as empty strings in the result. field is the room for one line; what does not fit is missing
// from the entry.
std::vector<std::string> readAll(const std::string& hostFile, size_t field, int lines) {
  TextFile f;
  EXPECT_TRUE(f.openHost(hostFile.c_str()));
  std::vector<std::string> out;
  std::vector<char> buf(field);
  for (int i = 0; i < lines; ++i) {
    size_t n = f.readLine(buf.data(), field);
    // Built from the returned length, not from a terminator, so NUL bytes inside a line survive
    // the comparison.
    out.emplace_back(buf.data(), n);
  }
  f.close();
  return out;
}

}  // namespace

// Text beyond the capacity is dropped without an error, on construction as on append: "ab" plus
// "cdefg" keeps "abcde", and one more character leaves the size at 5. The 300 z's stop at 255, and
// copying those into a capacity of 3 keeps three.
TEST(ShortString, CutsOnStoreAndAppend) {
  ShortString<5> s("abcdefg");
  EXPECT_EQ(s.view(), "abcde");
  ShortString<5> t("ab");
  t.append("cdefg");
  EXPECT_EQ(t.view(), "abcde");
  t.append('x');
  EXPECT_EQ(t.size(), 5u);
  ShortString<255> big(std::string(300, 'z'));
  EXPECT_EQ(big.size(), 255u);
  ShortString<3> fromBig(big);
  EXPECT_EQ(fromBig.view(), "zzz");
}

TEST(TextFile, LineEndsAndEndOfText) {
  TempDir d;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // what 4 reads give
  } cases[] = {
      {"crlf", "one\r\ntwo\r\n", {"one", "two", "", ""}},
      {"cr only", "one\rtwo\r", {"one", "two", "", ""}},
      {"lone lf is data", "on\ne\r\nx", {"on\ne", "x", "", ""}},
      {"lf cr", "a\n\rb", {"a\n", "b", "", ""}},
      {"ctrl-z ends",
       "a\r\nb\x1a"
       "c\r\nd\r\n",
       {"a", "b", "", ""}},
      {"empty", "", {"", "", "", ""}},
      {"no final cr", "abc", {"abc", "", "", ""}},
      {"cut and skip", "abcdefghij\r\nxy", {"abcde", "xy", "", ""}},
      {"nul and high bytes", std::string("\0\xff\xcd\r\n", 5), {std::string("\0\xff\xcd", 3), "", "", ""}},
  };
  // The field is 5 bytes wide. In "cut and skip" the first read keeps "abcde" and passes over
  // "fghij" with its line end, so the second read starts at "xy" and not in the rest of the long
  // line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = d.file("f.txt", c.bytes);
    EXPECT_EQ(readAll(p, 5, 4), c.lines);
  }
}

// The end is reported as soon as nothing is left to read, without a further failing read: after
// "x" the second line remains, after "y" and its CR LF nothing does.
TEST(TextFile, EndOfFileTest) {
  TempDir d;
  TextFile f;
  ASSERT_TRUE(f.openHost(d.file("a", "x\r\ny\r\n").c_str()));
  EXPECT_FALSE(f.eof());
  ShortString<80> line;
  f.readLine(line);
  EXPECT_FALSE(f.eof());
  f.readLine(line);
  EXPECT_EQ(line.view(), "y");
  EXPECT_TRUE(f.eof());
  f.close();
  // A Ctrl-Z right after a line end is the end of the text, though " more" still follows it in the
  // file.
  ASSERT_TRUE(f.openHost(d.file("b", "x\r\n\x1a more").c_str()));
  f.readLine(line);
  EXPECT_TRUE(f.eof());
  f.close();
}

TEST(TextFile, LongFileAcrossBuffers) {
  TempDir d;
  std::string bytes;
  // Makes 20,890 bytes. Each line carries its own number, so a byte lost or doubled where one
  // buffer meets the next shows at the line it hits.
  for (int i = 0; i < 2000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  TextFile f;
  ASSERT_TRUE(f.openHost(d.file("long", bytes).c_str()));
  ShortString<80> line;
  int n = 0;
  while (!f.eof()) {
    f.readLine(line);
    // An ASSERT, so that the first wrong line leaves the test instead of failing for all the lines
    // behind it.
    ASSERT_EQ(line.view(), "line " + std::to_string(n));
    ++n;
  }
  EXPECT_EQ(n, 2000);
  f.close();
}

// A line past LongLineBytes: without a procedure the text ends there; with
// one, the procedure is called at the bound and every LongLineStep after,
// and its true ends the line, the rest left unread.
TEST(TextFile, LongLines) {
  TempDir d;
  const uint64_t bound = TextFile::LongLineBytes, step = TextFile::LongLineStep;
  std::string past = d.file("past", std::string(bound + 10, 'x') + "\r\nnext\r\n");
  // One byte short of the bound: the x's after the first 80 are skipped quietly and the next read
  // finds "next".
  std::string within = d.file("within", std::string(bound - 1, 'x') + "\r\nnext\r\n");
  TextFile f;
  ShortString<80> line;
  ASSERT_TRUE(f.openHost(within.c_str()));
  f.readLine(line);
  f.readLine(line);
  EXPECT_EQ(line.view(), "next");
  EXPECT_FALSE(f.lineTooLong());
  f.close();

  ASSERT_TRUE(f.openHost(past.c_str()));
  f.readLine(line);
  EXPECT_EQ(line.view(), std::string(80, 'x'));
  EXPECT_TRUE(f.lineTooLong());
  // The text counts as ended although "next" is still in the file behind the long line.
  EXPECT_TRUE(f.eof());
  f.close();
  ASSERT_TRUE(f.openHost(past.c_str()));
  // Opening again clears the mark that the earlier line left.
  EXPECT_FALSE(f.lineTooLong());
  f.close();

  // /dev/zero with a procedure that gives up at its third call.
  static std::vector<bool> calls;
  // The vector is static so that a lambda without captures can reach it, and has to be emptied
  // before each use.
  calls.clear();
  ASSERT_TRUE(f.openHost("/dev/zero"));
  // begins is true at the first call for a line and false at the later ones. The procedure is set
  // after the open because it does not last: a file closed and opened again reads without one.
  f.setLongLineProc([](bool begins) {
    calls.push_back(begins);
    return calls.size() == 3;
  });
  f.readLine(line);
  EXPECT_EQ(line.view(), std::string(80, '\0'));
  EXPECT_EQ(calls, (std::vector<bool>{true, false, false}));
  // A line ended by the procedure is not marked too long, and the text goes on, unlike the case
  // without a procedure.
  EXPECT_FALSE(f.lineTooLong());
  EXPECT_FALSE(f.eof());
  f.close();

  // A line that ends between the calls ends as any line does.
  calls.clear();
  // The calls come at bound and at bound + step. The line ends 100 bytes later, before a third
  // call is due, hence one true and one false.
  std::string ends = d.file("ends", std::string(bound + step + 100, 'y') + "\r\nnext\r\n");
  ASSERT_TRUE(f.openHost(ends.c_str()));
  f.setLongLineProc([](bool begins) {
    calls.push_back(begins);
    return false;
  });
  f.readLine(line);
  f.readLine(line);
  EXPECT_EQ(line.view(), "next");
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  f.close();
}

// A sparse file's hole inside a line being skipped is passed over unread:
// 8 GB of hole cost no time, and the bytes after it read as they are.
TEST(TextFile, HolesOfASkippedLine) {
  TempDir d;
  std::string p = d.file("sparse", "Head\r\n" + std::string(100, 'x'));
  const uintmax_t hole = uintmax_t{8} << 30;
  // Sets the size of the whole file to 8 GB, so the hole starts after the 106 bytes already
  // written. The append that follows puts "tail" and the line end behind it.
  fs::resize_file(p, hole);
  { std::ofstream(p, std::ios::binary | std::ios::app) << "tail\r\nnext\r\n"; }
  TextFile f;
  ShortString<80> line;
  ASSERT_TRUE(f.openHost(p.c_str()));
  f.setLongLineProc([](bool) { return false; });
  f.readLine(line);
  EXPECT_EQ(line.view(), "Head");
  f.readLine(line);
  // The 100 x's have filled the 80-byte field before the hole begins, so none of its NULs can
  // belong to the result.
  EXPECT_EQ(line.view(), std::string(80, 'x'));
  f.readLine(line);
  EXPECT_EQ(line.view(), "next");
  EXPECT_TRUE(f.eof());
  f.close();
  // Without a procedure, such a line is too long.
  ASSERT_TRUE(f.openHost(p.c_str()));
  f.readLine(line);
  f.readLine(line);
  EXPECT_TRUE(f.lineTooLong());
  f.close();
  // A hole while the field still takes bytes is read: its NULs are kept.
  std::string early = d.file("early", "ab");
  // Leaves 65,534 NULs after "ab". The 8192-byte read takes "ab" and 8190 of them, then skips the
  // rest up to the line end.
  fs::resize_file(early, 1 << 16);
  { std::ofstream(early, std::ios::binary | std::ios::app) << "\r\nnext"; }
  ASSERT_TRUE(f.openHost(early.c_str()));
  char buf[8192];
  EXPECT_EQ(f.readLine(buf, sizeof buf), sizeof buf);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_EQ(std::string(buf + 2, sizeof buf - 2), std::string(sizeof buf - 2, '\0'));
  f.readLine(line);
  EXPECT_EQ(line.view(), "next");
  f.close();
}

// With the variable set, LF, CR LF and CR each end a line, and CR LF still counts as one end, or
// an empty line would follow "two". The fifth read is past the end. The variable is removed again
// so that later tests see a lone LF as data.
TEST(TextFile, UnixModeEndsLinesAtLoneLf) {
  TempDir d;
  std::string p = d.file("u", "one\ntwo\r\nthree\rfour");
  ::setenv("QUELMAR_TEXT", "unix", 1);
  auto lines = readAll(p, 80, 5);
  ::unsetenv("QUELMAR_TEXT");
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four", ""}));
}

TEST(TextFile, OpenFailures) {
  TempDir d;
  TextFile f;
  EXPECT_FALSE(f.openHost((d.path + "/missing").c_str()));
  EXPECT_EQ(f.error(), RuntimeError::FileNotFound);
  // A directory is refused at the open with an error of its own, not at the first read.
  EXPECT_FALSE(f.openHost(d.path.c_str()));  // a directory
  EXPECT_EQ(f.error(), RuntimeError::AccessDenied);
  EXPECT_FALSE(f.open(""));
}

// Every open by DOS path calls the open pause before it touches the disk:
// the pause here writes the file that is about to be opened.
TEST(OpenPause, RunsBeforeEveryOpenByDosPath) {
  TempDir d;
  static std::string target;
  static int pauses;
  // The lambda has no captures, so the path and the counter it uses are static.
  setOpenPauseProc([] {
    ++pauses;
    std::ofstream(target, std::ios::binary) << "made by the pause\r\n";
  });
  struct Case {
    const char* name;
    bool (*open)(const std::string& dosPath);
  } cases[] = {
      {"text file",
       [](const std::string& p) {
         TextFile f;
         if (!f.open(p)) return false;
         ShortString<80> line;
         f.readLine(line);
         f.close();
         return line.view() == "made by the pause";
       }},
      {"file start",
       [](const std::string& p) {
         uint8_t buf[64];
         size_t n = dosReadFileStart(p, buf, sizeof buf);
         return std::string_view(reinterpret_cast<char*>(buf), n) == "made by the pause\r\n";
       }},
      {"append file",
       [](const std::string& p) {
         AppendFile f;
         if (!f.open(p)) return false;
         f.close();
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target = d.path + "/OPENED.TXT";
    // With the file gone, the two reading cases can only succeed if the pause ran before the open.
    // The append case looks at no content, so there the count of pauses is the check.
    fs::remove(target);
    pauses = 0;
    EXPECT_TRUE(c.open(target));
    EXPECT_EQ(pauses, 1);
  }
  // The procedure is global: left in place, it would go on writing to target at later opens by DOS
  // path.
  setOpenPauseProc(nullptr);
}

// /proc/self/mem opens like any file, but a read at offset 0 fails because nothing is mapped at
// address zero. That gives a good open followed by a failing read.
TEST(TextFile, ReadErrorIsRuntimeError) {
  pc::TestMachine machine;
  TextFile f;
  // A descriptor whose reads fail: a directory opened through /proc would
  // be odd; a write-only pipe end is simplest.
  ASSERT_TRUE(f.openHost("/proc/self/mem"));
  ShortString<80> line;
  // The error ends the program, so the read runs inside exitCodeOf, which hands the exit code back
  // to the test.
  EXPECT_EQ(pc::exitCodeOf([&] { f.readLine(line); }), RuntimeError::DiskReadError);
  EXPECT_EQ(machine.console(), "Runtime error 100: Disk read error\r\n");
}

// A drive with a variable maps to that directory; without one the letter is dropped and the path
// starts at the root. Names that exist take their spelling from the disk, so "bbs" finds "BBS",
// while the missing NEW.TXT stays as given. A trailing separator is kept.
TEST(DosPath, DrivesSeparatorsAndCase) {
  TempDir d;
  fs::create_directories(d.path + "/BBS/Node1");
  d.file("BBS/DOOR.SYS", "x");
  ::setenv("QUELMAR_DRIVE_C", d.path.c_str(), 1);
  EXPECT_EQ(hostPath("C:\\BBS\\DOOR.SYS"), d.path + "/BBS/DOOR.SYS");
  EXPECT_EQ(hostPath("C:\\bbs\\Door.Sys"), d.path + "/BBS/DOOR.SYS");
  EXPECT_EQ(hostPath("c:/bbs/node1/"), d.path + "/BBS/Node1/");
  EXPECT_EQ(hostPath("C:\\BBS\\NEW.TXT"), d.path + "/BBS/NEW.TXT");
  ::unsetenv("QUELMAR_DRIVE_C");
  EXPECT_EQ(hostPath("D:\\X\\Y"), "/X/Y");
  EXPECT_EQ(hostPath("\\tmp"), "/tmp");
  EXPECT_EQ(hostPath("D:"), "/");
  // Relative paths stay relative to the current directory.
  fs::path old = fs::current_path();
  fs::current_path(d.path);
  EXPECT_EQ(hostPath("bbs\\door.sys"), "BBS/DOOR.SYS");
  // Leaves the directory before TempDir removes it, or later tests would run in one that no longer
  // exists.
  fs::current_path(old);
}

// The sign comes before the $ of a hexadecimal number, so "-$10" is -16. The whole text has to be
// the number: a space, a stray letter or a sign alone fails, and so does a value beyond 32 bits.
TEST(Numbers, SwitchIntegers) {
  struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {{"5", true, 5},    {"+12", true, 12},         {"-3", true, -3},
               {"$1F", true, 31}, {"$ff", true, 255},        {"-$10", true, -16},
               {"", false, 0},    {"-", false, 0},           {"$", false, 0},
               {"1a", false, 0},  {" 5", false, 0},          {"5 ", false, 0},
               {"$G", false, 0},  {"99999999999", false, 0}, {"2147483647", true, 2147483647}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = 0;
    EXPECT_EQ(parseSwitchInteger(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// The whole text has to be one decimal number. "5." passes, but an exponent without digits, a
// hexadecimal form and 1e999, which is too large for a double, do not.
TEST(Numbers, Reals) {
  struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{"45", true, 45}, {"-2.5", true, -2.5}, {"1e3", true, 1000}, {"3600.0", true, 3600},
               {"+7", true, 7},  {"5.", true, 5},      {"", false, 0},      {"45 min", false, 0},
               {"e5", false, 0}, {"1e", false, 0},     {"0x10", false, 0},  {"1e999", false, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    double v = 0;
    EXPECT_EQ(parseDecimalReal(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
  EXPECT_EQ(trimSpaces("  45  "), "45");
}
