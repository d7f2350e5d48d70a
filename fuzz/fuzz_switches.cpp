// The command-line switches: the input, split at NUL bytes, is the command
// line (up to nine words, so the "too many" check is reached). The scratch
// directory, which is the current directory and every drive, holds a drop
// file of every text format, so drop-file switches find one; a command line
// with a path that leads out of it is skipped. Checks what
// start-up promises when it returns, and that a fatal error logs one whole
// entry and leaves no file behind.
#include <dirent.h>

#include <bitset>
#include <string>
#include <vector>

#include "door/doorstate.h"
#include "door/startup.h"
#include "fuzz/fuzzsupport.h"
#include "runtime/cmdline.h"

namespace {

const char* const Fixtures[] = {"CALLINFO.BBS", "CHAIN.TXT",    "CURRUSER.BBS", "DOOR.SYS",
                                "DOORD.SYS",    "DORINFO1.DEF", "INFO.TXT",     "JUMPER.DAT",
                                "NUMBER.TXT",   "SFDOORS.DAT",  "USERINFO.TXT"};

int countEntries() {
  int n = 0;
  if (DIR* d = ::opendir(fuzz::dir().c_str())) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* f : Fixtures) fuzz::copySourceFile(std::string("tests/fixtures/door/") + f, f);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return -1;
  std::vector<std::string> args{"C:\\DOORS\\QUELMAR.EXE"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && args.size() < 9) {
      args.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(word);
  for (std::size_t i = 1; i < args.size(); ++i)
    if (!args[i].empty() && args[i][0] == '/' && !fuzz::pathStaysInScratch(args[i])) return -1;

  int before = countEntries();
  resetDoorState();
  setCommandLine(args);
  int code = fuzz::onTestMachine([] {
    startDoor("TREVALIN.DOC", "", "QUELMAR.ERR", "QUELMAR", "1.0", std::bitset<256>{});
    fuzz::checkStartupAccepted();
  });
  if (code != -1) fuzz::checkFatalErrorLogged(code, "QUELMAR.ERR");
  FUZZ_CHECK(countEntries() == before);
  resetDoorState();
  setCommandLine(std::vector<std::string>{"QUELMAR"});
  return 0;
}
