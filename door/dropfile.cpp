#include "door/dropfile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "door/doorstate.h"
#include "door/fatal.h"
#include "platform/platform.h"
#include "runtime/ascii.h"
#include "runtime/dosfile.h"
#include "runtime/halt.h"
#include "runtime/numbers.h"
#include "runtime/textfile.h"

// clang-format off
//                                       name time  min?  rows port col last zero word detail number
const TextDropLayout jumperLayout        {5,   8,  true,  0,   9,  4,  6,   0,   0,   3,     0};
const TextDropLayout chainLayout         {2,   16, false, 10,  21, 1,  0,   15,  0,   3,     1};
const TextDropLayout currUserLayout      {1,   13, true,  0,   6,  1,  0,   0,   0,   0,     0};
const TextDropLayout sfDoorsLayout       {2,   7,  true,  0,   6,  1,  0,   0,   0,   0,     1};
const TextDropLayout doorSysLayout       {1,   4,  true,  0,   2,  1,  0,   0,   0,   0,     0};
const TextDropLayout userInfoLayout      {1,   4,  false, 0,   5,  1,  0,   0,   0,   0,     0};
const TextDropLayout infoTxtLayout       {1,   7,  true,  0,   3,  1,  0,   0,   2,   0,     0};
const TextDropLayout numberTxtLayout     {1,   4,  false, 0,   5,  1,  0,   0,   0,   0,     0};
const TextDropLayout dorInfoLayout       {7,   12, true,  0,   4,  4,  8,   0,   0,   0,     0};
const TextDropLayout doorSysSecondLayout {10,  19, true,  21,  1,  4,  0,   0,   0,   0,     0};
const TextDropLayout callInfoLayout      {1,   5,  true,  23,  29, 4,  0,   0,   28,  0,     0};

//                                        name     time  rows      port  local     lastUser
const RecordDropLayout pcBoardRecordLayout{84, 25, 61,   NoOffset, 125,  NoOffset, false};
const RecordDropLayout lastUserLayout     {104, 32, 1030, 173,     1026, 1024,     true};
// clang-format on

ShortString<255> dropLineBuffer;
PathString dropFileName;

namespace {

// The file's first bytes while a record is read; on the heap and given back
// when the reader is done, as nothing needs it after start-up.
std::vector<uint8_t> recordBuffer;
std::size_t recordSize = 0;
// The text drop file has line feeds and no carriage return: a board wrote
// it as Linux text (Synchronet does for native doors), which no DOS board
// writes, so its lines end at the LF.
bool dropFileUnixLines = false;

bool portTaken() {
  const DoorState& d = doorState;
  return !d.cGiven && !d.iGiven && !d.lGiven;
}

// A COM port named by a drop file: COM2 and COM4 share IRQ 3.
void takePort(unsigned index) {
  lineState.localMode = false;
  if (index == 1 || index == 3) lineState.irqNumber = 3;
  lineState.portIndex = static_cast<uint16_t>(index);
}

// Minutes beyond the signed 16-bit range are held at its ends; the time
// rules then make them 50 or 8.
int16_t clampToInt16(double minutes) {
  double whole = std::trunc(minutes);
  if (whole >= 32767.0) return 32767;
  if (whole <= -32768.0) return -32768;
  return static_cast<int16_t>(whole);
}

// Screen lengths above the door's window lose the row of the status line.
void storeScreenRows(uint8_t rows) {
  termState.screenRows = rows > WindowRows ? static_cast<uint8_t>(rows - 1) : rows;
}

// Fetches line n and returns it.
std::string_view fetch(unsigned n) {
  readDropLine(n);
  return dropLineBuffer.view();
}

[[noreturn]] void dropFileError() { fatalError(FatalCode::DropFileInvalid, dropFileName); }

// --- binary files ---

// The first 4096 bytes of the file, zero-filled beyond its end; the rest of
// a longer file is not read.
void loadRecord() {
  recordBuffer.assign(RecordBufferSize, 0);
  recordSize = dosReadFileStart(dropFileName, recordBuffer.data(), recordBuffer.size());
}

void releaseRecord() {
  std::vector<uint8_t>().swap(recordBuffer);
  recordSize = 0;
}

bool present(std::size_t offset, std::size_t width) { return offset + width <= recordSize; }

// A field that the reader cannot do without must lie inside the file.
void require(std::size_t offset, std::size_t width) {
  if (!present(offset, width)) dropFileError();
}

// Text in a fixed-width field: it ends before the first NUL at or after
// position nulFrom; without one, trailing spaces are removed.
ShortString<39> fieldText(std::size_t offset, std::size_t width, std::size_t nulFrom) {
  const char* p = reinterpret_cast<const char*>(recordBuffer.data() + offset);
  std::size_t n = width;
  const void* nul = width > nulFrom ? std::memchr(p + nulFrom, 0, width - nulFrom) : nullptr;
  if (nul) {
    n = static_cast<std::size_t>(static_cast<const char*>(nul) - p);
  } else {
    while (n > 0 && p[n - 1] == ' ') --n;
  }
  return ShortString<39>(std::string_view(p, n));
}

int16_t wordAt(std::size_t offset) {
  return static_cast<int16_t>(
      static_cast<uint16_t>(recordBuffer[offset] | (recordBuffer[offset + 1] << 8)));
}

}  // namespace

PathString dorInfoFileName(ShortString<255>& sw) {
  if (sw.size() > 2 && sw[2] >= '0' && sw[2] <= '9') {
    char digit = sw[2];
    ShortString<255> rest(sw.view().substr(0, 2));
    rest += sw.view().substr(3);
    sw = rest;
    PathString name("DorInfo");
    name += digit;
    name += ".Def";
    return name;
  }
  return PathString("DoorInfo.Def");
}

PathString lastUserFileName(ShortString<255>& sw) {
  if (sw.size() > 3 && hexDigitValue(sw[2]) >= 0 && hexDigitValue(sw[3]) >= 0) {
    PathString name("LastUS");
    name += sw.view().substr(2, 2);
    name += ".Dat";
    ShortString<255> rest(sw.view().substr(0, 2));
    rest += sw.view().substr(4);
    sw = rest;
    return name;
  }
  return PathString("LastUser.Dat");
}

namespace {

// The directory a drop-file switch carries, with its separator ("" for none).
ShortString<255> dropFileDirectory(std::string_view switchText) {
  ShortString<255> dir;
  if (switchText.size() <= 2) return dir;
  std::string_view rest = switchText.substr(2);
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  dir = rest;
  char last = dir.empty() ? '\0' : dir[dir.size() - 1];
  if (last != ':' && last != '\\' && last != '/') dir += '\\';
  return dir;
}

}  // namespace

PathString dropFilePath(std::string_view switchText, std::string_view fileName) {
  ShortString<255> joined(dropFileDirectory(switchText));
  joined += fileName;
  return PathString(joined);
}

PathString locateDropFile(std::string_view switchText, std::string_view fileName) {
  if (doorState.dropFileGiven) fatalError(FatalCode::DuplicateDirectives, "");
  doorState.dropFileGiven = true;
  PathString full = dropFilePath(switchText, fileName);
  if (switchText.size() > 2 && !pathUsable(full)) {
    reportOpenProblem(full, OpenFor::ReadingAndWriting);
    fatalError(FatalCode::DropFilePathInvalid, dropFileDirectory(switchText));
  }
  if (!fileExists(full)) {
    reportOpenProblem(full, OpenFor::ReadingAndWriting);  // opened to read and write, as DOS did
    fatalError(FatalCode::DropFileNotFound, full);
  }
  // Never a caller's identity from a file the board did not write for him.
  if (writtenBeforeWiredDoor32(full.data(), full.size()))
    fatalError(FatalCode::DropFileStale, full);
  return full;
}

void readDropLine(unsigned n) {
  TextFile file;
  if (!file.open(dropFileName)) runtimeError(file.error(), runtimeErrorText(file.error()));
  file.setReadErrorsFatal(false);
  if (dropFileUnixLines) file.setUnixLines();
  char line[255];
  std::size_t got = 0;
  for (unsigned i = 0; i < n; ++i) got = file.readLine(line, sizeof line);
  bool failed = file.readFailed() || file.lineTooLong();
  file.close();
  if (failed) dropFileError();
  dropLineBuffer.assign(std::string_view(line, n ? got : 0));
}

void readClockIntoStart() {
  DosTime now = dosGetTime();
  termState.startHour = now.hour;
  termState.startMinute = now.minute;
  termState.startSecond = now.second;
  termState.startHundredths = now.hundredths;
}

void applyDropTime(int16_t t) {
  DoorState& d = doorState;
  t = static_cast<int16_t>(t >= ShortDropMinutes + MinutesKeptBack ? t - MinutesKeptBack
                                                                   : ShortDropMinutes);
  termState.timeLimitKnown = true;
  if (d.zGiven) {
    uint16_t cap = static_cast<uint16_t>(d.zMinutes - MinutesKeptBack);
    if (cap < static_cast<uint16_t>(t)) t = static_cast<int16_t>(cap);
  }
  if (t > MaxCallMinutes) t = MaxCallMinutes;
  termState.timeLimit = t;
  readClockIntoStart();
}

namespace {

void noteLineEnds() {
  loadRecord();
  const uint8_t* begin = recordBuffer.data();
  const uint8_t* end = begin + recordSize;
  dropFileUnixLines =
      std::find(begin, end, uint8_t{'\r'}) == end && std::find(begin, end, uint8_t{'\n'}) != end;
  releaseRecord();
}

}  // namespace

void readWiredDoor32(std::string_view path, int comPort) {
  DoorState& d = doorState;
  d.dropFileGiven = true;
  dropFileName = path;
  noteLineEnds();
  bool local = trimSpaces(fetch(1)) == "0";
  if (!d.nGiven) {
    termState.userName = trimSpaces(fetch(6));
    termState.userNameKnown = true;
  }
  double minutes;
  if (!parseDecimalReal(trimSpaces(fetch(9)), minutes)) dropFileError();
  applyDropTime(clampToInt16(minutes));
  if (portTaken()) {
    if (local) d.dropFileLocal = true;
    else takePort(static_cast<unsigned>(comPort - 1));
  }
}

void readTextDropFile(std::string_view switchText, std::string_view fileName,
                      const TextDropLayout& layout) {
  DoorState& d = doorState;
  dropFileName = locateDropFile(switchText, fileName);
  noteLineEnds();

  termState.userName = fetch(layout.nameLine);
  termState.userNameKnown = true;

  double time;
  if (!parseDecimalReal(trimSpaces(fetch(layout.timeLine)), time)) dropFileError();
  applyDropTime(clampToInt16(layout.timeInMinutes ? time : time / 60.0));

  if (layout.rowsLine != 0) {
    int32_t rows;
    if (!parseDecimalInteger(trimSpaces(fetch(layout.rowsLine)), rows)) dropFileError();
    storeScreenRows(static_cast<uint8_t>(rows & 0xFF));
  }

  if (portTaken()) {
    std::string_view line = fetch(layout.portLine);
    // A column past the end of the line holds no indicator: nothing changes.
    if (layout.portColumn >= 1 && layout.portColumn <= line.size()) {
      char c = line[layout.portColumn - 1];
      if (c == '0') d.dropFileLocal = true;
      else if (c >= '1' && c <= '4') takePort(static_cast<unsigned>(c - '1'));
    }
  }

  if (layout.lastNameLine) {
    ShortString<255> name(termState.userName);
    name += " ";
    name += fetch(layout.lastNameLine);
    termState.userName = name;
  }
  if (layout.localZeroLine) {
    std::string_view marker = fetch(layout.localZeroLine);
    while (!marker.empty() && marker.front() == ' ') marker.remove_prefix(1);
    if (!marker.empty() && marker.front() == '0') d.dropFileLocal = true;
  }
  if (layout.localWordLine && fetch(layout.localWordLine).find("LOCAL") != std::string_view::npos)
    d.dropFileLocal = true;
  if (layout.detailLine) {
    termState.userDetailKnown = true;
    termState.userDetail = fetch(layout.detailLine);
  }
  if (layout.userNumberLine) {
    termState.userDetailKnown = true;
    ShortString<255> detail("#");
    detail += fetch(layout.userNumberLine);
    if (layout.detailLine) {
      detail += " ";
      detail += termState.userDetail;  // as cut to its length
    }
    termState.userDetail = detail;
  }
}

void readRecordDropFile(std::string_view switchText, std::string_view fileName,
                        const RecordDropLayout& layout) {
  DoorState& d = doorState;
  dropFileName = locateDropFile(switchText, fileName);
  loadRecord();

  if (!d.nGiven) {
    require(layout.nameOffset, layout.nameLength);
    termState.userName = fieldText(layout.nameOffset, layout.nameLength, 0);
    termState.userNameKnown = true;
  } else {
    termState.userNameKnown = false;  // the /N name stays in userName
  }

  require(layout.timeOffset, 2);
  applyDropTime(wordAt(layout.timeOffset));

  // Optional fields that a short file does not hold leave their values.
  if (layout.rowsOffset != NoOffset && present(static_cast<std::size_t>(layout.rowsOffset), 1)) {
    uint8_t rows = recordBuffer[layout.rowsOffset];
    if (layout.lastUserVariant) rows = static_cast<uint8_t>(rows + 2);
    storeScreenRows(rows);
  }

  if (portTaken()) {
    if (layout.lastUserVariant) {
      if (layout.localOffset != NoOffset &&
          present(static_cast<std::size_t>(layout.localOffset), 1) &&
          present(layout.portOffset, 1)) {
        if (recordBuffer[layout.localOffset] == 0) {
          d.dropFileLocal = true;
        } else {
          uint8_t port = recordBuffer[layout.portOffset];
          // Only COM1 to COM4 exist; any other port is a setup error.
          if (port > 3) fatalError(FatalCode::PortSettingInvalid, dropFileName);
          takePort(port);
        }
      }
    } else if (present(layout.portOffset, 1)) {
      uint8_t b = recordBuffer[layout.portOffset];
      if (b == 0 || b == '0' || b == 'L') d.dropFileLocal = true;
      else if (b >= '1' && b <= '4') takePort(static_cast<unsigned>(b - '1'));
      else if (b >= 1 && b <= 4) takePort(static_cast<unsigned>(b - 1));
    }
  }

  if (layout.lastUserVariant && present(0, 36)) {
    termState.userDetail = fieldText(0, 36, 0);
    if (!termState.userDetail.empty()) {
      if (termState.userName.empty()) termState.userName = termState.userDetail;
      else termState.userDetailKnown = true;
    }
  }
  releaseRecord();
}

double mbfSingleValue(const uint8_t b[4]) {
  uint8_t e = b[3];
  if (e == 0) return 0.0;
  uint32_t m = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2] & 0x7F) << 16);
  // (1 + m / 2^23) * 2^(e - 129), built as the IEEE double it is exactly.
  uint64_t bits = (static_cast<uint64_t>(e - 129 + 1023) << 52) | (static_cast<uint64_t>(m) << 29);
  double v = std::bit_cast<double>(bits);
  return (b[2] & 0x80) ? -v : v;
}

void readFixedDropFile(std::string_view switchText, std::string_view fileName) {
  DoorState& d = doorState;
  dropFileName = locateDropFile(switchText, fileName);
  loadRecord();
  require(14, 25);
  require(76, 4);
  // A NUL in the very first position does not end the name.
  termState.userName = fieldText(14, 25, 1);
  termState.userNameKnown = true;
  applyDropTime(clampToInt16(mbfSingleValue(recordBuffer.data() + 76) / 60.0));
  if (portTaken() && recordBuffer[10] == 'L') d.dropFileLocal = true;
  releaseRecord();
}
