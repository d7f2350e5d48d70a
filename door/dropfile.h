// Drop-file readers: the small file that the BBS writes about the caller,
// in eleven text layouts and four binary ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/shortstring.h"

// Which line of a text drop file holds what; lines count from 1, and 0
// means the layout has no such line. The lines after portColumn are read
// in the order they are declared.
struct TextDropLayout {
  uint8_t nameLine;
  uint8_t timeLine;
  bool timeInMinutes;  // false: the time line holds seconds
  uint8_t rowsLine;    // the screen length
  uint8_t portLine;
  uint8_t portColumn;      // character position from 1
  uint8_t lastNameLine;    // added to the name after a blank
  uint8_t localZeroLine;   // local when its first character after blanks is '0'
  uint8_t localWordLine;   // local when it holds "LOCAL"
  uint8_t detailLine;      // the status line's detail
  uint8_t userNumberLine;  // "#N" before the detail (or as the detail)
};

// Which byte offset of a binary drop file holds what.
struct RecordDropLayout {
  uint16_t nameOffset;
  uint8_t nameLength;   // at most 39
  uint16_t timeOffset;  // signed 16-bit minutes, low byte first
  int16_t rowsOffset;   // -1: none
  uint16_t portOffset;
  int16_t localOffset;  // -1: none; used with lastUserVariant
  bool lastUserVariant;
};

constexpr int16_t NoOffset = -1;

// The layouts of the supported formats, by switch letter.
extern const TextDropLayout jumperLayout, chainLayout, currUserLayout, sfDoorsLayout, doorSysLayout,
    userInfoLayout, infoTxtLayout, numberTxtLayout, dorInfoLayout, doorSysSecondLayout,
    callInfoLayout;
extern const RecordDropLayout pcBoardRecordLayout, lastUserLayout;

constexpr std::size_t RecordBufferSize = 4096;

// The line last fetched from the text drop file, and the drop file's full
// name (directory and name, cut to 79 characters).
extern ShortString<255> dropLineBuffer;
extern PathString dropFileName;

// The drop file's full name: the directory the switch text may carry, a
// separator where it has none, and the file name; cut to 79 characters.
PathString dropFilePath(std::string_view switchText, std::string_view fileName);

// Marks the drop-file directive as given (a second one is error 7), builds
// the full name from the directory that the switch text may carry, and
// checks that the directory is usable (error 9) and the file is there
// (error 4). Returns the full name.
PathString locateDropFile(std::string_view switchText, std::string_view fileName);

// Makes line n of the text drop file dropFileName the content of
// dropLineBuffer; error 5 when the reading fails.
void readDropLine(unsigned n);

// Stores whole minutes from a drop file as the time limit: two minutes off,
// at least 8, the /Z cap, at most 50; the start time is read from the clock.
void applyDropTime(int16_t minutes);
// Sets the time the call's time limit counts from to the clock now.
void readClockIntoStart();

// DOOR32.SYS as the drop file, when a door32: wiring names it and no
// drop-file switch was given: line 6 the caller's name (unless /N gave
// one), line 9 the minutes left, line 1 the connection type (0 local,
// else the wired COM port, unless /C, /I or /L chose).
void readWiredDoor32(std::string_view path, int comPort);

void readTextDropFile(std::string_view switchText, std::string_view fileName,
                      const TextDropLayout& layout);
void readRecordDropFile(std::string_view switchText, std::string_view fileName,
                        const RecordDropLayout& layout);
// "PCBoard.Sys" (/1) and "Auntie.Sys" (/7): one built-in layout with the
// seconds left as a Microsoft Binary Format single.
void readFixedDropFile(std::string_view switchText, std::string_view fileName);

// The value of a four-byte Microsoft Binary Format single, lowest byte first.
double mbfSingleValue(const uint8_t bytes[4]);

// The node suffix of /R and /O: takes it out of the switch text, which is
// rewritten in place, and gives the file name to read.
PathString dorInfoFileName(ShortString<255>& switchText);
PathString lastUserFileName(ShortString<255>& switchText);
