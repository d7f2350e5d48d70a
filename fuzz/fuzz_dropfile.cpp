// The drop-file readers: the input is one drop file of a format that the
// first byte picks among QUELMAR_DROP_LETTERS (the switches one reader
// serves). The second byte chooses switches around the drop-file switch,
// since the readers look at what came before: /N, /Z, /C or /L before it,
// /Z after it, a node suffix for /R and /O, a lower-case switch letter, and
// whether the switch names a directory. The third byte is the /Z value.
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cstring>
#include <string>
#include <vector>

#include "door/doorstate.h"
#include "door/startup.h"
#include "fuzz/fuzzsupport.h"
#include "runtime/cmdline.h"

#ifndef QUELMAR_DROP_LETTERS
#error "QUELMAR_DROP_LETTERS names the drop-file switches of this target"
#endif

namespace {

constexpr const char Letters[] = QUELMAR_DROP_LETTERS;

enum Flags : uint8_t {
  NameBefore = 0x01,
  ZBefore = 0x02,
  PortBefore = 0x04,
  LocalBefore = 0x08,
  ZAfter = 0x10,
  NodeSuffix = 0x20,
  LowerCase = 0x40,
  NoDirectory = 0x80,
};

const char* fileNameFor(char letter, bool suffix) {
  switch (letter) {
    case '1': return "PCBOARD.SYS";
    case '2': return "JUMPER.DAT";
    case '4': return "CHAIN.TXT";
    case '5': return "CURRUSER.BBS";
    case '6': return "SFDOORS.DAT";
    case '7': return "AUNTIE.SYS";
    case 'D': return "DOOR.SYS";
    case 'F': return "USERINFO.TXT";
    case 'H': return "INFO.TXT";
    case 'M': return "NUMBER.TXT";
    case 'O': return suffix ? "LASTUS0A.DAT" : "LASTUSER.DAT";
    case 'P': return "PCBOARD.SYS";
    case 'R': return suffix ? "DORINFO1.DEF" : "DOORINFO.DEF";
    case 'S': return "DOOR.SYS";
    case 'W': return "CALLINFO.BBS";
    default: return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string drop = fuzz::dir() + "/DROP";
  ::mkdir(drop.c_str(), 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 8192) return -1;
  constexpr size_t letterCount = sizeof Letters - 1;
  char letter = Letters[data[0] % letterCount];
  uint8_t flags = data[1];
  unsigned zValue = data[2];
  data += 3;
  size -= 3;

  bool suffix = (flags & NodeSuffix) && (letter == 'R' || letter == 'O');
  bool inDirectory = !(flags & NoDirectory);
  std::string name = std::string(inDirectory ? "DROP/" : "") + fileNameFor(letter, suffix);
  std::string hostFile = fuzz::writeFile(name, data, size);

  std::vector<std::string> args{"C:\\DOORS\\QUELMAR.EXE"};
  if (flags & NameBefore) args.push_back("/N:Sysop_At_Home");
  if (flags & ZBefore) args.push_back("/Z:" + std::to_string(zValue));
  if (flags & PortBefore) args.push_back("/C:2");
  if (flags & LocalBefore) args.push_back("/L");
  std::string sw = "/";
  sw += (flags & LowerCase) ? static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter + 32 : letter) : letter;
  if (suffix) sw += (letter == 'R') ? "1" : "0a";
  if (inDirectory) sw += ":C:\\DROP";
  args.push_back(sw);
  if (flags & ZAfter) args.push_back("/Z:" + std::to_string(zValue));

  resetDoorState();
  setCommandLine(args);
  int code = fuzz::onTestMachine([&] {
    startDoor("TREVALIN.DOC", "", "QUELMAR.ERR", "QUELMAR", "1.0", std::bitset<256>{});
    fuzz::checkStartupAccepted();
    const DoorState& d = doorState;
    FUZZ_CHECK(d.dropFileGiven);
    FUZZ_CHECK(termState.timeLimitKnown);
    if (!(flags & (ZBefore | ZAfter))) FUZZ_CHECK(termState.timeLimit >= 8);
    if (flags & (PortBefore | LocalBefore)) FUZZ_CHECK(lineState.portIndex == ((flags & PortBefore) ? 1 : 0));
  });
  if (code != -1) fuzz::checkFatalErrorLogged(code, "QUELMAR.ERR");
  ::unlink(hostFile.c_str());
  resetDoorState();
  setCommandLine(std::vector<std::string>{"QUELMAR"});
  return 0;
}
