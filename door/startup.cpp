/*
 * Turns the command line into a settled door state. startDoor copies the host's values first,
 * because a fatal error reports with them, then hands the arguments from left to right to
 * handleSwitch, which calls a helper or a drop-file reader that writes into the shared doorState,
 * lineState and termState. Order matters: the helpers look at flags that earlier switches left, so
 * a port or time switch can act differently after a drop file. After the loop startDoor settles
 * local against remote, the port and the default paths. fatalError does not return, so a failed
 * test ends the run on the spot.
 */
#include "door/startup.h"

#include "door/doorstate.h"
#include "door/dropfile.h"
#include "door/fatal.h"
#include "door/hostidentity.h"
#include "platform/calllog.h"
#include "platform/platform.h"
#include "runtime/ascii.h"
#include "runtime/cmdline.h"
#include "runtime/numbers.h"

namespace {

constexpr int MaxArguments = 7;

// The extra switch characters whose argument numbers are kept, in the order
// of DoorState::extraSwitchPositions.
constexpr char PositionedExtras[6] = {'+', '-', '=', ']', '[', '.'};

// The argument without "/" and the switch character, and one ":" after them.
std::string_view switchValue(std::string_view arg) {
  std::string_view v = arg.size() > 2 ? arg.substr(2) : std::string_view();
  // Only one colon goes, so /I4:03F8 and /I:4:03F8 both yield 4:03F8 with the inner colon kept.
  if (!v.empty() && v.front() == ':') v.remove_prefix(1);
  return v;
}

void programDirectory() {
  DoorState& d = doorState;
  if (d.dropFileGiven) fatalError(FatalCode::DuplicateDirectives, "");
  d.dropFileGiven = true;
  std::string argument0 = paramStr(0);
  std::string_view path(argument0);
  std::size_t cut = path.find_last_of("\\/:");
  std::string_view dir =
      cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
  d.programDir = dir.substr(0, 67);
}

// /C and /I share their once-test and are ignored after a drop file that
// marked the caller local. Returns false when the switch is ignored.
bool portSwitchAccepted() {
  const DoorState& d = doorState;
  if (d.cGiven || d.iGiven) fatalError(FatalCode::DuplicateDirectives, "");
  // An ignored switch returns before its own flag is set, so it neither counts as a duplicate
  // later nor clashes with /L at the end of start-up.
  return !d.dropFileLocal;
}

void comPort(std::string_view arg) {
  DoorState& d = doorState;
  if (!portSwitchAccepted()) return;
  d.cGiven = true;
  if (d.lGiven) fatalError(FatalCode::LocalWithPort, "");
  lineState.localMode = false;
  // The port is the last character of the argument, so /C:2 and /C2 both give index 1. A bare /C
  // ends in the letter itself and fails the range test.
  char last = arg.back();
  if (last < '1' || last > '4') fatalError(FatalCode::ComPortInvalid, "");
  lineState.portIndex = static_cast<uint16_t>(last - '1');
}

// Takes one hex digit for the IRQ, a colon and exactly four hex digits for the base address. For
// /I4:03F8 the IRQ is 4 and the loop builds 0, 3, 63, 1016, which is 0x3F8. Four digits are at
// most 0xFFFF, so the narrowing to 16 bits loses nothing.
void irqAndAddress(std::string_view arg) {
  DoorState& d = doorState;
  if (!portSwitchAccepted()) return;
  d.iGiven = true;
  if (d.lGiven) fatalError(FatalCode::LocalWithPort, "");
  lineState.localMode = false;
  std::string_view v = switchValue(arg);
  int irq = v.empty() ? -1 : hexDigitValue(v[0]);
  // This must come before the table look-ups below, which use the digit as their index.
  if (irq < 0) fatalError(FatalCode::IrqFormatInvalid, "");
  lineState.irqNumber = static_cast<uint8_t>(irq);
  lineState.irqVector = lineState.irqVectorTable[irq];
  lineState.picMask = lineState.irqMaskTable[irq];
  if (v.size() < 2 || v[1] != ':') fatalError(FatalCode::IrqFormatInvalid, "");
  std::string_view address = v.substr(2);
  if (address.size() != 4) fatalError(FatalCode::IrqFormatInvalid, "");
  unsigned base = 0;
  for (char c : address) {
    int h = hexDigitValue(c);
    if (h < 0) fatalError(FatalCode::IrqAddressInvalid, address);
    base = base * 16 + static_cast<unsigned>(h);
  }
  lineState.portBase = static_cast<uint16_t>(base);
}

void timeLeftSetting(std::string_view arg) {
  DoorState& d = doorState;
  if (d.aGiven) fatalError(FatalCode::DuplicateDirectives, "");
  d.aGiven = true;
  std::string_view v = switchValue(arg);
  if (v.empty()) {
    // A bare /A is valid and means 10; a written value must be at least 5, and anything above
    // 65535 is held there.
    d.timeLeftSetting = 10;
    return;
  }
  int32_t n;
  if (!parseSwitchInteger(v, n)) fatalError(FatalCode::TimeLeftNotNumeric, "");
  if (n < 5) fatalError(FatalCode::TimeLeftTooShort, "");
  d.timeLeftSetting = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

void callerName(std::string_view arg) {
  DoorState& d = doorState;
  if (d.nGiven) fatalError(FatalCode::DuplicateDirectives, "");
  std::string_view v = switchValue(arg);
  // An empty name is passed over before nGiven is set, so a later /N with a name is still
  // accepted.
  if (v.empty()) return;
  d.nGiven = true;
  termState.userNameKnown = true;
  // Underscores stand for spaces, which lets a full name travel as one argument: /N:Sysop_At_Home
  // becomes "Sysop At Home".
  termState.userName = v;
  for (std::size_t i = 0; i < termState.userName.size(); ++i)
    if (termState.userName[i] == '_') termState.userName[i] = ' ';
}

void hallOfFameLimit(std::string_view arg) {
  DoorState& d = doorState;
  // The limit doubles as its own once-flag. Accepted values run from 1 to 19, so any stored one is
  // below 20 and trips this test; the unset state must therefore stay at 20 or more.
  if (d.hallOfFameLimit < 20) fatalError(FatalCode::DuplicateDirectives, "");
  if (arg.size() < 3) fatalError(FatalCode::BadArgument, "");
  int32_t n;
  if (!parseSwitchInteger(switchValue(arg), n))
    fatalError(FatalCode::HallOfFameLimitNotNumeric, "");
  if (n < 1 || n > 19) fatalError(FatalCode::HallOfFameLimitOutOfRange, "");
  d.hallOfFameLimit = static_cast<uint8_t>(n);
}

void hallOfFamePath(std::string_view arg) {
  DoorState& d = doorState;
  if (d.yGiven) fatalError(FatalCode::DuplicateDirectives, "");
  d.yGiven = true;
  if (arg.size() < 3) fatalError(FatalCode::BadArgument, "");
  std::string_view v = switchValue(arg);
  ShortString<255> path(v);
  if (v.find('.') == std::string_view::npos) {
    if (v.empty() || (v.back() != ':' && v.back() != '\\')) path += '\\';
    path += hostIdentity.hallOfFameFileName;
  }
  if (!pathUsable(path)) fatalError(FatalCode::HallOfFamePathInvalid, "");
  d.hallOfFamePath = path;
}

// /Z:n. Values are held to 0..255. A value below 2 gives no cap, in every
// order of switches, as the drop-file rule treats it; alone it leaves the
// 50-minute ceiling. After /9, which sets no limit, /Z sets the limit as it
// does alone.
void commandLineTime(std::string_view arg) {
  DoorState& d = doorState;
  if (d.zGiven) fatalError(FatalCode::DuplicateDirectives, "");
  d.zGiven = true;
  if (arg.size() < 3) fatalError(FatalCode::BadArgument, "");
  int32_t n;
  if (!parseSwitchInteger(switchValue(arg), n)) fatalError(FatalCode::BadArgument, "");
  d.zMinutes = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
  int16_t cap = d.zMinutes >= MinutesKeptBack ? static_cast<int16_t>(d.zMinutes - MinutesKeptBack)
                                              : MaxCallMinutes;
  // With a limit from a drop file, /Z can only lower it: 40 minutes with /Z:30 becomes 28, while
  // /Z:60 leaves 40. The start time is not read again on this path.
  if (d.dropFileGiven && termState.timeLimitKnown) {
    if (cap < termState.timeLimit) termState.timeLimit = cap;
    return;
  }
  termState.timeLimitKnown = true;
  termState.timeLimit = cap < MaxCallMinutes ? cap : MaxCallMinutes;
  readClockIntoStart();
}

// Copies from the fourth character up to the next slash, so /J:MENU.CFG gives MENU.CFG. There is
// no once-test: the path is cleared first and the last /J wins.
void menuFilePath(std::string_view arg) {
  ShortString<255>& p = doorState.configPath;
  p.clear();
  for (std::size_t i = 3; i < arg.size(); ++i) {
    if (arg[i] == '/') break;
    p += arg[i];
  }
}

void extraSwitch(char c, int argumentNumber) {
  DoorState& d = doorState;
  // The character is tested as typed, not upper-cased, so the host's set is case-sensitive. The
  // cast keeps characters above 127 from becoming a negative index.
  if (!hostIdentity.extraSwitches.test(static_cast<uint8_t>(c)))
    fatalError(FatalCode::BadArgument, "");
  for (int slot = 0; slot < 6; ++slot) {
    if (PositionedExtras[slot] != c) continue;
    // Zero means not seen yet, which works because argument numbers start at 1. Extras outside the
    // six positioned ones are accepted without being recorded and may repeat.
    if (d.extraSwitchPositions[slot] != 0) fatalError(FatalCode::DuplicateDirectives, "");
    d.extraSwitchPositions[slot] = static_cast<uint8_t>(argumentNumber);
  }
}

// The drop files named by their switch letter alone.
struct DropSwitch {
  char letter;
  const char* fileName;
};
// Two letters may share a file name and differ only in how it is read, as 1 and P or D and S do. R
// and O are absent because their names depend on the switch text. A new letter needs an entry here
// as well as a case in handleSwitch.
constexpr DropSwitch DropSwitches[] = {
    {'1', "PCBoard.Sys"},  {'2', "Jumper.Dat"}, {'4', "Chain.Txt"},   {'5', "CurrUser.BBS"},
    {'6', "SFDoors.Dat"},  {'7', "Auntie.Sys"}, {'D', "Door.Sys"},    {'F', "UserInfo.Txt"},
    {'H', "Info.Txt"},     {'M', "Number.Txt"}, {'P', "PCBoard.Sys"}, {'S', "Door.Sys"},
    {'W', "CallInfo.BBS"},
};

const char* dropName(char letter) {
  for (const DropSwitch& s : DropSwitches)
    if (s.letter == letter) return s.fileName;
  // The empty name tells dropFileNamedBy that the letter names no drop file.
  return "";
}

// Needs an argument of at least two characters, which startDoor has checked. Letters match in
// either case, but extraSwitch gets the character as written. The unsupported formats need no
// break, since fatalError never returns.
void handleSwitch(std::string_view arg, int argumentNumber) {
  DoorState& d = doorState;
  ShortString<255> text(arg);
  char written = arg[1];
  switch (upperAscii(written)) {
    case '0': fatalError(FatalCode::DropFileFormatUnsupported, "XBBS ");
    case '3': fatalError(FatalCode::DropFileFormatUnsupported, "Opus-CBCS 1.13 ");
    case '8': fatalError(FatalCode::DropFileFormatUnsupported, "Sapphire BBS ");
    case 'G': fatalError(FatalCode::DropFileFormatUnsupported, "Genesis ");
    case 'U': fatalError(FatalCode::DropFileFormatUnsupported, "UBBS ");
    case '1': readFixedDropFile(text, dropName('1')); break;
    case '2': readTextDropFile(text, dropName('2'), jumperLayout); break;
    case '4': readTextDropFile(text, dropName('4'), chainLayout); break;
    case '5': readTextDropFile(text, dropName('5'), currUserLayout); break;
    case '6': readTextDropFile(text, dropName('6'), sfDoorsLayout); break;
    case '7': readFixedDropFile(text, dropName('7')); break;
    case '9': programDirectory(); break;
    case 'A': timeLeftSetting(arg); break;
    case 'B':
      // This flag, like those of /K and /Q, serves as its own duplicate test; carrierCheck works
      // the other way round, starting true and being cleared.
      if (lineState.ctsHandshake) fatalError(FatalCode::DuplicateDirectives, "");
      lineState.ctsHandshake = true;
      break;
    case 'C': comPort(arg); break;
    case 'D': readTextDropFile(text, dropName('D'), doorSysLayout); break;
    case 'F': readTextDropFile(text, dropName('F'), userInfoLayout); break;
    case 'H': readTextDropFile(text, dropName('H'), infoTxtLayout); break;
    case 'I': irqAndAddress(arg); break;
    case 'J': menuFilePath(arg); break;
    case 'K':
      if (!lineState.carrierCheck) fatalError(FatalCode::DuplicateDirectives, "");
      lineState.carrierCheck = false;
      break;
    case 'L':
      if (d.lGiven) fatalError(FatalCode::DuplicateDirectives, "");
      // Only notes the request. A /C or /I after it fails in its own helper, one before it is
      // caught once all arguments are read, and localMode is set there too.
      d.lGiven = true;
      break;
    case 'M': readTextDropFile(text, dropName('M'), numberTxtLayout); break;
    case 'N': callerName(arg); break;
    case 'O': {
      PathString name = lastUserFileName(text);
      readRecordDropFile(text, name, lastUserLayout);
      break;
    }
    case 'P': readRecordDropFile(text, dropName('P'), pcBoardRecordLayout); break;
    case 'Q':
      if (termState.quietLocal) fatalError(FatalCode::DuplicateDirectives, "");
      termState.quietLocal = true;
      break;
    case 'R': {
      PathString name = dorInfoFileName(text);
      readTextDropFile(text, name, dorInfoLayout);
      break;
    }
    case 'S': readTextDropFile(text, dropName('S'), doorSysSecondLayout); break;
    case 'W': readTextDropFile(text, dropName('W'), callInfoLayout); break;
    case 'X': hallOfFameLimit(arg); break;
    case 'Y': hallOfFamePath(arg); break;
    case 'Z': commandLineTime(arg); break;
    default: extraSwitch(written, argumentNumber); break;
  }
}

}  // namespace

// Builds the name with the same functions as handleSwitch, so both look for the same file. When it
// returns false, path is left as it was.
bool dropFileNamedBy(std::string_view arg, PathString& path) {
  if (arg.size() < 2 || arg[0] != '/') return false;
  ShortString<255> text(arg);
  char letter = upperAscii(arg[1]);
  PathString name;
  if (letter == 'R') name = dorInfoFileName(text);
  else if (letter == 'O') name = lastUserFileName(text);
  else name = dropName(letter);
  if (name.empty()) return false;
  path = dropFilePath(text, name);
  return true;
}

void startDoor(std::string_view docFileName, std::string_view hallOfFameFileName,
               std::string_view errorLogName, std::string_view programName,
               std::string_view programVersion, const std::bitset<256>& extraSwitches) {
  HostIdentity& host = hostIdentity;
  host.docFileName = docFileName;
  host.hallOfFameFileName = hallOfFameFileName;
  host.errorLogName = errorLogName;
  host.programName = programName;
  host.programVersion = programVersion;
  host.extraSwitches = extraSwitches;

  DoorState& d = doorState;
  termState.timeLimitKnown = false;
  termState.userNameKnown = false;
  termState.userDetailKnown = false;
  termState.screenRows = WindowRows;

  int count = paramCount();
  if (count > MaxArguments) fatalError(FatalCode::TooManyArguments, "");

  for (int i = 1; i <= count; ++i) {
    std::string raw = paramStr(i);
    ShortString<255> arg(raw);
    if (arg.size() < 2 || arg[0] != '/') fatalError(FatalCode::BadArgument, "");
    handleSwitch(arg.view(), i);
  }
  // A wired DOOR32.SYS stands in for the drop-file switch; one whose name
  // the drop-file readers cannot hold (over 79 characters) only wires.
  int door32Port = 0;
  const char* door32 = wiredDoor32File(door32Port);
  if (door32 && !d.dropFileGiven && !d.lGiven && std::string_view(door32).size() <= 79)
    readWiredDoor32(door32, door32Port);

  // Catches /L written after /C or /I, which the helpers could not see.
  if (d.lGiven && (d.cGiven || d.iGiven)) fatalError(FatalCode::LocalWithPort, "");
  if (d.lGiven || d.dropFileLocal) lineState.localMode = true;
  termState.remoteMode = !lineState.localMode;
  // Skipped after /I, which has already set the IRQ, vector, mask and base itself.
  if (!lineState.localMode && !d.iGiven) derivePortSettings();
  if (!d.yGiven) {
    // Without /9 filling programDir, an empty directory leaves the bare file name, which is
    // relative to the current directory.
    ShortString<255> path(d.programDir);
    path += host.hallOfFameFileName;
    d.hallOfFamePath = path;
  }

  // The call log names the caller and the COM port (by its base) from here on.
  int comPort = 0;
  if (!lineState.localMode) {
    // /I gives an address but no port number, so the number is found by comparing bases: a match
    // at index 1 means COM2. A base outside the table stays unknown, and 0 stands for a local
    // call.
    comPort = CallLogLineUnknown;
    for (int i = 0; i < 4; ++i)
      if (lineState.comBaseTable[i] == lineState.portBase) comPort = i + 1;
  }
  callLogCall(termState.userName, comPort);
  // The first match wins, so local causes outrank port switches. The order of /I and /C does not
  // matter, as portSwitchAccepted refuses the pair.
  PortSource source = d.lGiven              ? PortSource::LocalSwitch
                      : d.dropFileLocal     ? PortSource::DropFileLocal
                      : lineState.localMode ? PortSource::NoneNamed
                      : d.iGiven            ? PortSource::IrqSwitch
                      : d.cGiven            ? PortSource::CommandLine
                                            : PortSource::DropFile;
  portSettled(comPort, source, lineState.irqNumber);
}
