/*
 * Sorts out the start of the command line before the door reads it. takeCommandLineSettings runs
 * first: it puts leading settings into the environment and shifts the program's name, so that
 * runSysopTool, given the adjusted argc and argv, finds a tool's word at argv[1]. runSysopTool
 * then either does the tool's work and sets the exit code, or returns false and leaves the code
 * untouched.
 */
#include "main/sysop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char Usage[] =
    "Usage: quelmar <drop-file switch> /J:<menu file> [switches]  (run by a BBS)\n"
    "       quelmar /L /N:<name> /Z:<minutes> /J:<menu file>       (a local test)\n"
    "       quelmar --check <menu file> [switches]   check a menu file, the files\n"
    "                   it names and the drop file the switches name\n"
    "       quelmar --help | --version\n"
    "\n"
    "Switches begin with / (the letter in either case); at most 7 of them.\n"
    "  /J:path  the menu file (required)     /9       no drop file\n"
    "  /D  /S   Door.Sys, two layouts         /R[n]    DoorInfo.Def or DorInfon.Def\n"
    "  /1  /P   PCBoard.Sys                   /2       Jumper.Dat\n"
    "  /4       Chain.Txt                     /5       CurrUser.BBS\n"
    "  /6       SFDoors.Dat                   /7       Auntie.Sys\n"
    "  /F       UserInfo.Txt                  /H       Info.Txt\n"
    "  /M       Number.Txt                    /W       CallInfo.BBS\n"
    "  /O[nn]   LastUser.Dat or LastUSnn.Dat  /D:dir   a drop file's directory\n"
    "  /C:n     use COMn (1-4)                /I:i:nnnn  IRQ i, port address nnnn\n"
    "  /L       local: no serial port         /N:name  the caller's name (_ = space)\n"
    "  /Z:n     the caller's minutes          /K       do not watch the carrier\n"
    "  /B       CTS flow control              /Q       no bells on the local screen\n"
    "  /A[:x]  /X:nn  /Y:path  accepted, not used by this door\n"
    "  /0 /3 /8 /G /U  XBBS, Opus-CBCS, Sapphire, Genesis, UBBS: not supported\n"
    "\n"
    "Machine settings (environment, or QUELMAR_NAME=VALUE words before the\n"
    "switches):\n"
    "  QUELMAR_COM1..4  the line behind COMn: a device, fd:N, door32:PATH, stdio,\n"
    "                   tcp:HOST:PORT or listen:[HOST:]PORT; options ,irq=N\n"
    "                   ,telnet ,raw ,utf8 (default /dev/ttyS0../dev/ttyS3)\n"
    "  QUELMAR_CONSOLE  [PATH][,utf8|,cp437]: where the local screen goes\n"
    "                   (standard output; /dev/null when a line shares it)\n"
    "  QUELMAR_LOCKDIR  where device lines take UUCP lock files (/var/lock)\n"
    "  QUELMAR_DRIVE_C  the host directory of drive C: (any letter; default /)\n"
    "  QUELMAR_TEXT     unix: a lone LF also ends a line of a text file\n"
    "  QUELMAR_LOG      the call log: a file path, or syslog (unset: no log)\n"
    "  QUELMAR_TRACE    a file for the call's trace: line bytes, waits, signals\n"
    "\n"
    "Exit codes: 0 the call ended (quit, carrier lost, time-out, F9, F10, a\n"
    "start-up error); 1 the menu or a chosen file not found; 2 no /J: menu file;\n"
    "N runtime error N.\n"
    "\n"
    "More in the manual page (man quelmar) and in TREVALIN.DOC, installed with\n"
    "the sample menu in share/quelmar/examples.\n";

}  // namespace

const char* usageText() { return Usage; }

bool runSysopTool(int argc, char** argv, int& exitCode) {
  if (argc < 2) return false;
  const char* first = argv[1];
  // The word counts only when it stands alone: with anything after it the line is left to the
  // door.
  if (argc == 2 && std::strcmp(first, "--help") == 0) {
    std::fputs(Usage, stdout);
    // Output is buffered, so a failed write, such as to a full disk, may show only at the flush;
    // the exit code is then 1.
    exitCode = std::fflush(stdout) == 0 ? 0 : 1;
    return true;
  }
  if (argc == 2 && std::strcmp(first, "--version") == 0) {
    std::fputs("quelmar " QUELMAR_VERSION "\n", stdout);
    exitCode = std::fflush(stdout) == 0 ? 0 : 1;
    return true;
  }
  // Unlike the two above, this word is claimed whatever follows it; wrong arguments get the usage
  // text and code 2, apart from checkMenu's 0 and 1.
  if (std::strcmp(first, "--check") == 0) {
    // --check MENUFILE [the board's switches]
    bool usable = argc >= 3 && argv[2][0] != '\0';
    std::vector<std::string> switches;
    // The first word without a leading slash clears usable, which ends the loop and leaves the
    // list unread.
    for (int i = 3; usable && i < argc; ++i) {
      usable = argv[i][0] == '/';
      switches.emplace_back(argv[i]);
    }
    if (!usable) {
      std::fputs(Usage, stderr);
      exitCode = 2;
      return true;
    }
    exitCode = checkMenu(argv[2], switches);
    return true;
  }
  return false;
}

namespace {

// QUELMAR_ followed by capitals, digits and underscores, then "=".
bool isSetting(const char* word) {
  if (std::strncmp(word, "QUELMAR_", 8) != 0) return false;
  const char* p = word + 8;
  const char* name = p;
  while ((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_') ++p;
  // At least one character must stand between the prefix and the equals sign, so QUELMAR_=x is no
  // setting, nor is QUELMAR_com1=x, where the scan stops at the c.
  return p > name && *p == '=';
}

}  // namespace

int takeCommandLineSettings(int argc, char** argv) {
  int n = 0;
  while (n + 1 < argc && isSetting(argv[n + 1])) {
    std::string word = argv[n + 1];
    // isSetting has made sure there is an equals sign. The first one splits the word, so a value
    // may hold more: QUELMAR_COM1=/dev/ttyS1,irq=5 gives the value /dev/ttyS1,irq=5.
    size_t eq = word.find('=');
    ::setenv(word.substr(0, eq).c_str(), word.c_str() + eq + 1, 1);
    ++n;
  }
  // With two settings, argv[2] becomes the program's name; the caller then adds 2 to argv and
  // takes 2 from argc.
  if (n > 0) argv[n] = argv[0];
  return n;
}
