/*
 * Feeds arbitrary bytes to startDoor, either as command-line arguments or as the contents of a
 * drop file, and returns the code of its run on the test machine. Both ways go through
 * runWithArguments, which resets the door state before and after, so one input does not leak into
 * the next. The files are made in the scratch directory.
 */
#include "testkit/fuzzentry.h"

#include <bitset>
#include <string>
#include <vector>

#include "door/doorstate.h"
#include "door/startup.h"
#include "runtime/ascii.h"
#include "runtime/cmdline.h"
#include "testkit/testrun.h"

namespace {

std::string logFile() { return scratchDirectory() + "/FUZZ.ERR"; }

void runStartDoor(void* logName) {
  startDoor("TREVALIN.DOC", "", *static_cast<const std::string*>(logName), "QUELMAR", "1.0",
            std::bitset<256>());
}

int runWithArguments(const std::vector<std::string>& args) {
  resetDoorState();
  setCommandLine(args);
  std::string log = logFile();
  int code = runOnTestMachine(runStartDoor, &log);
  removeHostFile(log);
  resetDoorState();
  setCommandLine(std::vector<std::string>{"quelmar"});
  return code;
}

const char* dropFileNameFor(char letter) {
  switch (upperAscii(letter)) {
    case '1': return "PCBoard.Sys";
    case '2': return "Jumper.Dat";
    case '4': return "Chain.Txt";
    case '5': return "CurrUser.BBS";
    case '6': return "SFDoors.Dat";
    case '7': return "Auntie.Sys";
    case 'D': return "Door.Sys";
    case 'F': return "UserInfo.Txt";
    case 'H': return "Info.Txt";
    case 'M': return "Number.Txt";
    case 'O': return "LastUser.Dat";
    case 'P': return "PCBoard.Sys";
    case 'R': return "DoorInfo.Def";
    case 'S': return "Door.Sys";
    case 'W': return "CallInfo.BBS";
    default: return nullptr;
  }
}

}  // namespace

int fuzzStartDoorArgs(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"quelmar"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    // A NUL ends an argument until eight entries exist; later NULs stay inside the last one, so
    // there are at most nine. The bytes a, NUL, b give quelmar, a and b.
    if (data[i] == 0 && args.size() < 8) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(current);
  return runWithArguments(args);
}

int fuzzDropFile(char switchLetter, const uint8_t* data, std::size_t size) {
  const char* name = dropFileNameFor(switchLetter);
  // An unknown letter or a failed write returns -2 before startDoor is run.
  if (!name) return -2;
  std::string file = scratchDirectory() + "/" + name;
  if (!writeHostFile(file, data, size)) return -2;
  std::string sw = "/";
  sw += switchLetter;
  sw += ":" + scratchDirectory();
  int code = runWithArguments({"quelmar", sw});
  removeHostFile(file);
  return code;
}
