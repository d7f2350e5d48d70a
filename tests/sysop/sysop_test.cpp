// The sysop's tools on the built program: --help and --version before the
// machine starts, the menu checker on a table of broken menus, and the
// documentation that ships beside the sample menu.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/door.h"

namespace {

namespace fs = std::filesystem;

// Filled in by run. The code stays -1 until wait has returned, and on a pty the output has its
// line ends put back to plain LF, so tests compare text the same way for both kinds of stream.
struct Result {
  int code = -1;
  std::string out;             // standard output and error
  // Stays empty on a pipe, which has no packet headers. On a pty each read that is not data adds
  // its one status byte, so an empty string means that no change of flow control was reported.
  std::string terminalEvents;  // status bytes of the terminal in packet mode
};

struct RunOptions {
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;
  // Goes in front of the program in argv, so the wrapper is what gets started and the door with
  // its arguments is what the wrapper runs.
  std::vector<std::string> wrapper;  // e.g. setpriv ... to run unprivileged
  bool terminal = false;             // on a pty in packet mode instead of a pipe
};

// Runs the built program with its standard streams on a pipe, or on a pty
// whose changes of flow control (raw mode clears IXON) the master reports.
Result run(const RunOptions& o) {
  int master = -1, slave = -1;
  if (o.terminal) {
    harness::openConsolePty(master, slave);
    int one = 1;
    // Packet mode has to be on before the child starts, or an early change to raw mode would go
    // unreported.
    ioctl(master, TIOCPKT, &one);
  } else {
    int p[2];
    // Close-on-exec keeps these two descriptors themselves out of the started program, which gets
    // its streams through Spawn's console.
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    master = p[0];
    slave = p[1];
    // The read loop in drain goes on until read has nothing more to give. On a blocking pipe that
    // last read would hang while the child is still running.
    harness::setNonBlocking(master);
  }
  harness::Spawn s;
  s.argv = o.wrapper;
  s.argv.push_back(harness::doorProgram());
  for (auto& a : o.args) s.argv.push_back(a);
  s.env = harness::childEnvironment(o.env);
  s.cwd = o.cwd;
  s.console = slave;
  s.controllingTerminal = o.terminal;
  harness::Process proc(s);
  // The child now has the only write end, so once it exits the reading side sees end of file
  // instead of a stream that still looks open.
  close(slave);
  Result r;
  // Handed to wait as its callback, so output is taken while the child runs. Without that, a child
  // that fills the pipe would block in write and never exit. Each call waits at most 20 ms for the
  // first bytes and then reads what is there.
  auto drain = [&](int) {
    pollfd f = {master, POLLIN, 0};
    if (poll(&f, 1, 20) <= 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) {
      // In packet mode the first byte of each read is a header and not output. A data read of 6
      // bytes, a zero and then "Usage", adds 5 bytes to out; a read with another header adds only
      // that header to terminalEvents.
      if (!o.terminal) r.out.append(buf, static_cast<size_t>(n));
      else if (buf[0] == TIOCPKT_DATA) r.out.append(buf + 1, static_cast<size_t>(n - 1));
      else r.terminalEvents += buf[0];
    }
  };
  r.code = proc.wait(10000, drain);
  // Takes what the child wrote between the last callback and its exit; the last lines of a report
  // would otherwise be lost now and then.
  drain(0);
  close(master);
  if (o.terminal) {  // the pty turned each LF into CR LF
    std::string plain;
    // Only a CR directly before an LF is dropped. A CR LF that the program wrote itself arrives as
    // CR CR LF and comes out as CR LF again, and a CR on its own stays.
    for (size_t i = 0; i < r.out.size(); ++i)
      if (!(r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n')) plain += r.out[i];
    r.out = plain;
  }
  return r;
}

// A scratch directory an unprivileged checker can enter, whose files may
// sit in subdirectories.
class TempDir : public harness::TempDir {
 public:
  // Mode 0755 lets other users enter and list the directory but not create files in it. The tests
  // that run as nobody count on both halves: the menu can be reached, and QUELMAR.ERR cannot be
  // written.
  TempDir() : harness::TempDir("quelmar-sysop") { chmod(path().c_str(), 0755); }
  // Hides the harness's write and first makes the parent directories, so "node1/DOOR.SYS" works in
  // one call. For a plain name the parent is the scratch directory itself and nothing is created.
  void write(const std::string& name, const std::string& bytes) const {
    fs::create_directories(fs::path(file(name)).parent_path());
    harness::TempDir::write(name, bytes);
  }
};

// The line end follows the last line too, so {"News"} gives 6 bytes. The byte counts expected in
// the reports rest on this. No lines give an empty string.
std::string dosLines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string s;
  for (auto& l : lines) s += l + end;
  return s;
}

using harness::readFile;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Splits at LF and drops it. A CR stays at the end of its line, a final line without LF still
// counts, and a final LF adds no empty line, which lets the tests take back() as the last line
// printed.
std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// ---- --help and --version --------------------------------------------------

TEST(SysopHelp, HelpAndVersionAloneRunBeforeTheMachine) {
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.terminal = true;

  o.args = {"--help"};
  Result help = run(o);
  EXPECT_EQ(help.code, 0);
  // rfind from position 0 can match only at the start, so this asks whether the output begins with
  // the usage line.
  EXPECT_EQ(help.out.rfind("Usage: quelmar ", 0), 0u) << help.out;
  for (const char* s :
       {"/J:path", "QUELMAR_COM1", "QUELMAR_DRIVE_C", "QUELMAR_TEXT", "--check", "man quelmar", "TREVALIN.DOC"})
    EXPECT_TRUE(contains(help.out, s)) << s;
  // At most 79 bytes a line, so the usage does not wrap on a screen of 80 columns.
  for (auto& l : linesOf(help.out)) EXPECT_LE(l.size(), 79u) << l;
  EXPECT_EQ(help.out.find('\x1b'), std::string::npos) << "the console was started";
  EXPECT_EQ(help.terminalEvents, "") << "the terminal's modes were changed";

  o.args = {"--version"};
  Result version = run(o);
  EXPECT_EQ(version.code, 0);
  // regex_match has to cover the whole output: "quelmar 1.2" or "quelmar 1.2.3" with one LF
  // passes, and any further line fails.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("quelmar [0-9]+\\.[0-9]+(\\.[0-9]+)?\n"))) << version.out;
  EXPECT_EQ(version.terminalEvents, "");

  // Both runs shared this directory, so one look shows that neither of them left an error log.
  EXPECT_FALSE(fs::exists(dir.file("QUELMAR.ERR")));
}

// Anything but the bare words is a board's command line and goes to
// start-up: a bad switch is error 2, logged, exit 0, and the terminal was in
// raw mode meanwhile (which is what the test above shows does not happen).
TEST(SysopHelp, OtherCommandLinesGoToStartUp) {
  // Each entry is one step away from the bare words: a short form, the DOS form, capitals, or a
  // second argument before or after.
  const std::vector<std::vector<std::string>> lines = {
      {"-h"}, {"/?"}, {"--HELP"}, {"--help", "/L"}, {"/L", "--version"}, {"--version", "--help"}};
  for (auto& args : lines) {
    // A new directory for each command line. In a shared one, the log of the first run would
    // satisfy the QUELMAR.ERR test for the runs after it.
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.terminal = true;
    o.args = args;
    Result r = run(o);
    std::string what = args[0] + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_EQ(r.code, 0) << what;
    EXPECT_TRUE(contains(r.out, "ERROR 2")) << what;
    EXPECT_TRUE(contains(readFile(dir.file("QUELMAR.ERR")), "ERROR 2\r\n")) << what;
    EXPECT_NE(r.terminalEvents, "") << what << ": the machine did not take the terminal";
  }
}

// ---- --check ----------------------------------------------------------------

class Checker : public ::testing::Test {
 protected:
  // The sizes matter as well as the names: WELCOME.TXT is 8 + 2 + 8 + 2 = 20 bytes and NEWS.TXT 4
  // + 2 = 6, and the reports are checked for these figures.
  void SetUp() override {
    dir.write("WELCOME.TXT", dosLines({"Welcome!", "Be kind."}));
    dir.write("NEWS.TXT", dosLines({"News"}));
  }
  // Runs in the scratch directory, so a bare menu name and the bare paths inside the menu are
  // looked up there. Output comes through a pipe, without packet headers or line-end changes.
  Result check(const std::string& menu, std::vector<std::string> env = {}, std::vector<std::string> wrapper = {}) {
    RunOptions o;
    o.args = {"--check", menu};
    o.cwd = dir.path();
    o.env = std::move(env);
    o.wrapper = std::move(wrapper);
    return run(o);
  }
  // Overwrites MENU.CFG on each call, so a table of menus can share one directory with its text
  // files and needs no clean-up between cases.
  Result checkMenu(const std::string& bytes, std::vector<std::string> env = {}) {
    dir.write("MENU.CFG", bytes);
    return check("MENU.CFG", std::move(env));
  }
  TempDir dir;
};

TEST_F(Checker, AGoodMenuListsEveryChoiceAndItsFile) {
  // The menu is a BBS name, a title, and then pairs of description and path. With CR LF its six
  // lines take 8 + 11 + 9 + 13 + 6 + 10 = 57 bytes. The lower-case path must be resolved to the
  // upper-case file.
  Result r = checkMenu(dosLines({"My BBS", "Bulletins", "Welcome", "welcome.txt", "News", "NEWS.TXT"}));
  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<std::string> want = {
      "menu file MENU.CFG -> " + dir.file("MENU.CFG") + ": readable file, 57 bytes",
      "BBS name: My BBS",
      "menu title: Bulletins",
      "A  \"Welcome\"  welcome.txt -> " + dir.file("WELCOME.TXT") + ": readable file, 20 bytes",
      "B  \"News\"  NEWS.TXT -> " + dir.file("NEWS.TXT") + ": readable file, 6 bytes",
      "summary: 2 choices, 0 warnings: no choice ends a call",
  };
  // The whole report is compared line by line, so an extra or reordered line fails here, unlike in
  // the table of broken menus, which looks for substrings.
  EXPECT_EQ(linesOf(r.out), want) << r.out;
}

// Each broken menu gives its finding; the exit code says whether a choice
// would end the call.
TEST_F(Checker, BrokenMenus) {
  std::vector<std::string> many = {"BBS", "Title"};
  // Thirty pairs, five more than are read. The 25th choice is expected under Z, so one of the 26
  // letters goes unused.
  for (int i = 1; i <= 30; ++i) {
    many.push_back("Item " + std::to_string(i));
    many.push_back("NEWS.TXT");
  }
  dir.write("LF.TXT", "one\ntwo\nthree\n");
  fs::create_directory(dir.file("SUBDIR"));
  // Nobody opens this FIFO for writing. An ordinary blocking open for reading would wait for a
  // writer, so a report that arrives at all shows that the checker does not wait.
  mkfifo(dir.file("PIPE.TXT").c_str(), 0644);
  struct Case {
    const char* name;
    std::string menu;
    std::vector<std::string> env;
    int code;
    std::vector<std::string> findings;  // each a substring of some line
    // Text that must not appear, for cases where a setting or a limit takes something away. The
    // default lets the other cases leave it out.
    std::vector<std::string> absent = {};
  };
  // Some rows turn on lengths. A name of 55 is over 50 and only gets a warning, while a title of
  // 65 is cut to 60. The long path is 79 + 9 = 88 characters, and the 80 kept are the x's and the
  // slash. With LF alone the whole file is one line and becomes the BBS name, so choice A has
  // neither description nor path.
  const std::vector<Case> cases = {
      {"LF-only menu",
       "My BBS\nTitle\nWelcome\nWELCOME.TXT\n",
       {},
       1,
       {"warning: the menu file's lines end with LF alone", "unix2dos", "QUELMAR_TEXT=unix",
        "BBS name: My BBS\\x0ATitle\\x0AWelcome\\x0AWELCOME.T", "A  \"\"  (no path): choosing A ends the call",
        "summary: 1 choice, 1 warning: 1 choice ends the call (A)"}},
      {"LF-only menu read with QUELMAR_TEXT=unix",
       "My BBS\nTitle\nWelcome\nWELCOME.TXT\n",
       {"QUELMAR_TEXT=unix"},
       0,
       {"A  \"Welcome\"  WELCOME.TXT", "0 warnings: no choice ends a call"},
       {"LF alone"}},
      {"long titles",
       dosLines({std::string(55, 'N'), std::string(65, 'T'), "Welcome", "WELCOME.TXT"}),
       {},
       0,
       {"warning: BBS name is 55 characters: over 50 widen the frame",
        "warning: menu title is 65 characters: 60 are kept, and over 50 widen the frame",
        "menu title: " + std::string(60, 'T') + "\n"}},
      {"30 pairs",
       dosLines(many),
       {},
       0,
       {"Z  \"Item 25\"", "warning: 30 pairs: the 5 past the 25th are not read", "summary: 25 choices, 1 warning"},
       {"Item 26"}},
      {"missing file and a directory",
       dosLines({"B", "T", "Gone", "GONE.TXT", "Dir", "SUBDIR", "Ok", "NEWS.TXT"}),
       {},
       1,
       {"A  \"Gone\"  GONE.TXT -> " + dir.file("GONE.TXT") + ": missing: choosing A ends the call (exit 1)",
        "B  \"Dir\"  SUBDIR -> " + dir.file("SUBDIR") + ": a directory, not a file: choosing B ends the call",
        "C  \"Ok\"  NEWS.TXT", "summary: 3 choices, 0 warnings: 2 choices end the call (A, B)"}},
      // As the door's own reader takes them: nothing waits, nothing ends the call.
      {"a FIFO is not read",
       dosLines({"B", "T", "Pipe", "PIPE.TXT"}),
       {},
       0,
       {"A  \"Pipe\"  PIPE.TXT -> " + dir.file("PIPE.TXT") +
            ": a FIFO: the door shows what a writer has put in it at that moment, an empty file when none has\n",
        "summary: 1 choice, 0 warnings: no choice ends a call"}},
      {"devices",
       dosLines({"B", "T", "Null", "/dev/null", "Zero", "/dev/zero"}),
       {},
       0,
       {"A  \"Null\"  /dev/null -> /dev/null: a device that reads as an empty file (as /dev/null)\n",
        "B  \"Zero\"  /dev/zero -> /dev/zero: a device without end (as /dev/zero): the listing never ends by "
        "itself; a key stops it\n",
        "no choice ends a call"}},
      {"a final path missing",
       "B\r\nT\r\nFirst\r\nNEWS.TXT\r\nSecond\r\n",
       {},
       1,
       {"B  \"Second\"  (no path): choosing B ends the call",
        "warning: choice B: the file ends after the description, so the path is missing"}},
      {"long description and path",
       dosLines({"B", "T", std::string(75, 'd'), std::string(79, 'x') + "/NEWS.TXT"}),
       {},
       1,
       {"A  \"" + std::string(70, 'd') + "\"", "warning: choice A: the description is 75 characters; 70 are shown",
        "warning: choice A: the path is 88 characters; the door keeps 80 and looks for " + std::string(79, 'x') + "/"}},
      {"a text file with LF line ends",
       dosLines({"B", "T", "Lf", "LF.TXT"}),
       {},
       0,
       {"warning: choice A: LF.TXT has lines that end with LF alone", "1 warning: no choice ends a call"}},
      {"control characters are shown, not sent",
       dosLines({"B\x1b[2J", "T", "Red \x1b[31m\x07", "NEWS.TXT"}),
       {},
       0,
       {"BBS name: B\\x1B[2J", "A  \"Red \\x1B[31m\\x07\""}},
      {"code page 437 as UTF-8",
       dosLines({"Caf\x82", "T", "\xCD\xCD News", "NEWS.TXT"}),
       {},
       0,
       {"BBS name: Caf\xC3\xA9", "A  \"\xE2\x95\x90\xE2\x95\x90 News\""}},
      {"drive map and case",
       dosLines({"B", "T", "News", "c:\\sub\\news.txt"}),
       {"QUELMAR_DRIVE_C=" + dir.file("DRIVE")},
       0,
       {"A  \"News\"  c:\\sub\\news.txt -> " + dir.file("DRIVE/SUB/NEWS.TXT") + ": readable file, 6 bytes"}},
      {"an empty menu", "", {}, 1, {"A  \"\"  (no path)", "summary: 1 choice"}},
  };
  // The drive-map row expects this file. The table only names its path, so it has to exist before
  // the loop starts.
  dir.write("DRIVE/SUB/NEWS.TXT", dosLines({"News"}));
  for (const Case& c : cases) {
    Result r = checkMenu(c.menu, c.env);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out;
    for (auto& f : c.findings) EXPECT_TRUE(contains(r.out, f)) << c.name << ": no \"" << f << "\" in\n" << r.out;
    for (auto& f : c.absent) EXPECT_FALSE(contains(r.out, f)) << c.name << ": \"" << f << "\" in\n" << r.out;
    // Even an empty menu must end with a summary line. The test for an empty list comes first
    // because back() on an empty vector is undefined.
    auto lines = linesOf(r.out);
    EXPECT_TRUE(!lines.empty() && lines.back().rfind("summary: ", 0) == 0) << c.name << ": no summary at the end";
  }
}

TEST_F(Checker, TheMenuFileItself) {
  // No such file was written, so the path in the report shows that a bare name is looked up in the
  // working directory.
  Result missing = check("NOMENU.CFG");
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.out, "menu file NOMENU.CFG -> " + dir.file("NOMENU.CFG") + ": missing")) << missing.out;
  EXPECT_TRUE(contains(missing.out, "every call ends at the menu")) << missing.out;

  fs::create_directory(dir.file("MENUDIR"));
  Result directory = check("MENUDIR");
  EXPECT_EQ(directory.code, 1);
  EXPECT_TRUE(contains(directory.out, "a directory, not a file")) << directory.out;

  // One hole of 8 GB: a single line without end, which the door refuses.
  dir.write("HOLE.CFG", "");
  // resize_file extends the file without writing data, so it takes hardly any disk space and reads
  // as zero bytes with no line end. The ULL is needed: 8 << 30 does not fit in an int.
  fs::resize_file(dir.file("HOLE.CFG"), 8ULL << 30);
  // Reading all 8 GB could outlast the 10 seconds run allows; the error expected below comes from
  // stopping after 1048576 bytes.
  Result hole = check("HOLE.CFG");
  EXPECT_EQ(hole.code, 1);
  EXPECT_TRUE(contains(hole.out,
                       "error: line 1 of the menu file runs on for over 1048576 bytes: every call ends "
                       "at the menu (exit 1)"))
      << hole.out;

  // A missing, empty or surplus menu argument is a usage error with code 2, which keeps it apart
  // from code 1 for a menu that was checked and would end calls.
  for (auto& args : std::vector<std::vector<std::string>>{{"--check"}, {"--check", ""}, {"--check", "A", "B"}}) {
    RunOptions o;
    o.args = args;
    o.cwd = dir.path();
    Result r = run(o);
    EXPECT_EQ(r.code, 2) << args.size();
    EXPECT_EQ(r.out.rfind("Usage: quelmar ", 0), 0u) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir.file("QUELMAR.ERR")));
}

// What the door cannot open as the user it runs as: the check runs as an
// unprivileged user, as a board's door usually does.
TEST_F(Checker, FilesTheDoorsUserCannotRead) {
  // Changing to another user takes root, and root itself could read the 0600 file, so without the
  // switch the test would show nothing.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the checker as nobody";
  dir.write("SECRET.TXT", dosLines({"secret"}));
  chmod(dir.file("SECRET.TXT").c_str(), 0600);
  dir.write("MENU.CFG", dosLines({"B", "T", "Secret", "SECRET.TXT", "News", "NEWS.TXT"}));
  // Both user and group are changed, and the supplementary groups are cleared so that none of
  // root's groups can grant access after all.
  std::vector<std::string> nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  Result r = check("MENU.CFG", {}, nobody);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "A  \"Secret\"  SECRET.TXT -> " + dir.file("SECRET.TXT") +
                                  ": cannot be opened (File access denied): choosing A ends the call"))
      << r.out;
  // nobody cannot write QUELMAR.ERR in the scratch directory either.
  EXPECT_TRUE(contains(r.out, "summary: 2 choices, 1 warning: 1 choice ends the call (A)")) << r.out;

  // Only now is the menu closed to nobody. The run above had to read it to reach the choice with
  // the unreadable file.
  chmod(dir.file("MENU.CFG").c_str(), 0600);
  Result menu = check("MENU.CFG", {}, nobody);
  EXPECT_EQ(menu.code, 1);
  EXPECT_TRUE(contains(menu.out, "cannot be opened (File access denied)")) << menu.out;
}

// The drop file a board's switches name, opened as start-up opens it (for
// reading and writing), and the working directory that takes QUELMAR.ERR, as
// the unprivileged user a board runs its doors as.
TEST_F(Checker, WhereStartUpWritesForTheDoorsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the checker as nobody";
  std::vector<std::string> nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  dir.write("MENU.CFG", dosLines({"B", "T", "News", "NEWS.TXT"}));
  dir.write("node1/DOOR.SYS", dosLines({"COM1:"}));
  dir.write("node2/DOOR.SYS", dosLines({"COM1:"}));
  // The modes are set explicitly because the umask may take bits away when files and directories
  // are created. node1 is open to everyone, node2 can only be read by others, and node3 is
  // writable but has no drop file.
  chmod(dir.file("node1").c_str(), 0777);
  chmod(dir.file("node1/DOOR.SYS").c_str(), 0666);
  chmod(dir.file("node2").c_str(), 0755);
  chmod(dir.file("node2/DOOR.SYS").c_str(), 0644);  // the board's user only
  fs::create_directory(dir.file("node3"));
  chmod(dir.file("node3").c_str(), 0777);
  struct Case {
    std::string drop;  // the switch
    int code;
    std::string finding;
  };
  // The first two rows differ by a trailing slash and must give the same path. For node3 no file
  // matches, so the report shows the name as it was tried, Door.Sys, where the other rows show the
  // name found on disk.
  const Case cases[] = {
      {"/S:node1", 0, "drop file /S:node1 -> " + dir.file("node1/DOOR.SYS") + ": can be read and written\n"},
      {"/S:node1/", 0, "drop file /S:node1/ -> " + dir.file("node1/DOOR.SYS") + ": can be read and written\n"},
      {"/S:node2", 1,
       "drop file /S:node2 -> " + dir.file("node2/DOOR.SYS") +
           ": cannot be opened for reading and writing by this user (the door opens it so): start-up error 9\n"
           "error: every call ends at start-up (exit 0), logged in QUELMAR.ERR\n"},
      {"/S:node3", 1, "drop file /S:node3 -> " + dir.file("node3/Door.Sys") + ": missing: start-up error 4\n"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    // The board's switches come after the menu name and are checked in the same run.
    o.args = {"--check", "MENU.CFG", "/C:1", c.drop};
    o.cwd = dir.path();
    o.wrapper = nobody;
    Result r = run(o);
    EXPECT_EQ(r.code, c.code) << c.drop << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, c.finding)) << c.drop << "\n" << r.out;
    // The scratch directory is the board's: nobody cannot write QUELMAR.ERR there.
    EXPECT_TRUE(contains(r.out, "warning: the working directory " + dir.path() +
                                    ": QUELMAR.ERR cannot be written by this user: a start-up error ends with a "
                                    "runtime error instead of its message\n"))
        << r.out;
    // Compares two truth values, so the note about the drop file must be in the summary when the
    // code is 1 and must be missing when it is 0.
    EXPECT_EQ(contains(r.out, "; the drop file ends every call at start-up\n"), c.code == 1) << r.out;
  }
  // Where the door's user may write, the working directory is not named.
  RunOptions o;
  // The run starts in node1, one level below the menu, and the NEWS.TXT that the menu names is not
  // copied there; only the warning count and the working directory are tested.
  o.args = {"--check", "../MENU.CFG"};
  o.cwd = dir.file("node1");
  o.wrapper = nobody;
  Result r = run(o);
  EXPECT_TRUE(contains(r.out, "summary: 1 choice, 0 warnings")) << r.out;
  EXPECT_FALSE(contains(r.out, "working directory")) << r.out;
}

// ---- documentation ------------------------------------------------------------

std::string sourceFile(const std::string& rel) { return readFile(std::string(QUELMAR_SOURCE_DIR) + "/" + rel); }

TEST(SysopDocs, TrevalinDocIsADosTextFile) {
  std::string doc = sourceFile("examples/TREVALIN.DOC");
  // Stops the test on a short file, since substr in the next check would throw for fewer than two
  // bytes.
  ASSERT_GT(doc.size(), 1000u);
  // With CR LF at the very end, each search in the loop below has a line end to find, and the last
  // line is measured like the others.
  ASSERT_EQ(doc.substr(doc.size() - 2), "\r\n");
  size_t start = 0, lineNo = 0;
  while (start < doc.size()) {
    ++lineNo;
    size_t end = doc.find("\r\n", start);
    // Must be an assertion that stops: npos would otherwise go into the length and the next start
    // position.
    ASSERT_NE(end, std::string::npos);
    std::string line = doc.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << "line " << lineNo;  // one byte, one column in code page 437
    // The loop variable is unsigned so that the upper half of code page 437 counts as 0x80 to 0xFF
    // and passes; as signed values these bytes would fail. A tab or a lone CR or LF within a line
    // is rejected.
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "line " << lineNo << ": byte " << int(c);
    start = end + 2;
  }
}

// The usage, the manual page and TREVALIN.DOC name the same switches and
// machine settings.
TEST(SysopDocs, EveryDocumentNamesWhatTheUsageNames) {
  RunOptions o;
  o.args = {"--help"};
  std::string usage = run(o).out;
  std::string man = sourceFile("man/quelmar.1");
  std::string doc = sourceFile("examples/TREVALIN.DOC");
  std::string readme = sourceFile("README.md");
  // From "/J:path" this takes "/J", and the lookahead skips a slash that begins a longer word. The
  // first form stops at a second underscore, so QUELMAR_DRIVE_C is looked up as QUELMAR_DRIVE.
  std::regex token("(QUELMAR_[A-Z0-9]+|--[a-z]+|/[A-Z0-9](?![A-Za-z]))");
  int seen = 0;
  for (std::sregex_iterator it(usage.begin(), usage.end(), token), endIt; it != endIt; ++it) {
    std::string t = it->str();
    ++seen;
    // Hyphens in the manual page's source are written as \-. "--check" is looked up as "\-check",
    // which is also found where both hyphens are escaped.
    std::string inMan = t.substr(0, 2) == "--" ? "\\-" + t.substr(2) : t;
    EXPECT_TRUE(contains(man, inMan)) << t << " is not in the manual page";
    EXPECT_TRUE(contains(doc, t)) << t << " is not in TREVALIN.DOC";
    EXPECT_TRUE(contains(readme, t)) << t << " is not in the README";
  }
  // Counts matches, repeats included. A usage text in which the pattern found next to nothing
  // would otherwise pass with hardly a comparison made.
  EXPECT_GT(seen, 30);
}

// The other way round: every machine setting in the README's table, every
// wiring and the console's character sets are in the usage, the manual page
// and TREVALIN.DOC, so a setting added to the door reaches all three.
TEST(SysopDocs, EveryDocumentNamesEveryMachineSetting) {
  RunOptions o;
  o.args = {"--help"};
  std::string usage = run(o).out;
  // In roff \& prints nothing but may stand inside a name, so it is removed before the names are
  // searched for.
  std::string man = std::regex_replace(sourceFile("man/quelmar.1"), std::regex("\\\\&"), "");
  std::string doc = sourceFile("examples/TREVALIN.DOC");
  std::string readme = sourceFile("README.md");
  std::vector<std::string> names = {"fd:", "door32:", "stdio", "tcp:", "listen:", "utf8", "cp437"};
  // The leading newline ties the match to the start of a table row, so settings mentioned in
  // running text are not collected. Underscores are allowed here, so the full name is taken.
  std::regex row("\\n\\| `(QUELMAR_[A-Z0-9_]+)`");
  for (std::sregex_iterator it(readme.begin(), readme.end(), row), endIt; it != endIt; ++it) names.push_back((*it)[1]);
  // Seven names are fixed above, so 13 means that at least six came from the table.
  EXPECT_GE(names.size(), 13u) << "the README's table of machine settings was not found";
  for (const std::string& n : names) {
    EXPECT_TRUE(contains(usage, n)) << n << " is not in the usage";
    EXPECT_TRUE(contains(man, n)) << n << " is not in the manual page";
    EXPECT_TRUE(contains(doc, n)) << n << " is not in TREVALIN.DOC";
  }
}

}  // namespace
