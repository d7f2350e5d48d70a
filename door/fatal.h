// Fatal start-up errors and the error log, and the two file tests that
// start-up and the drop-file readers use.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/shortstring.h"

// The fatal error codes: the number is shown and logged beside its message.
// A code not listed here has no message.
namespace FatalCode {
constexpr uint8_t TooManyArguments = 1;
constexpr uint8_t BadArgument = 2;
constexpr uint8_t DropFileFormatUnsupported = 3;  // text: the BBS's name
constexpr uint8_t DropFileNotFound = 4;           // text: the drop file's path
constexpr uint8_t DropFileInvalid = 5;            // text: the drop file's name
constexpr uint8_t DuplicateDirectives = 7;
constexpr uint8_t HallOfFamePathInvalid = 8;
constexpr uint8_t DropFilePathInvalid = 9;  // text: the directory
constexpr uint8_t PortSettingInvalid = 10;  // text: the drop file's name
constexpr uint8_t HallOfFameLimitNotNumeric = 11;
constexpr uint8_t HallOfFameLimitOutOfRange = 12;
constexpr uint8_t ComPortInvalid = 13;
constexpr uint8_t LocalWithPort = 16;
constexpr uint8_t IrqFormatInvalid = 17;
constexpr uint8_t IrqAddressInvalid = 18;  // text: the address
constexpr uint8_t TimeLeftNotNumeric = 19;
constexpr uint8_t TimeLeftTooShort = 20;
constexpr uint8_t DataFileUnreadable = 21;
constexpr uint8_t DropFileStale = 22;  // text: the drop file's name
}  // namespace FatalCode

// Clears the local screen, shows the banner and the numbered error, appends
// a time-stamped entry to the error log when the code has a message, and
// ends the program with exit code 0 so that the BBS takes the line back.
[[noreturn]] void fatalError(uint8_t code, std::string_view text);

// The message of an error code, built with text; false for a code that has
// no message (nothing is shown or logged for it).
bool fatalErrorMessage(uint8_t code, std::string_view text, ShortString<255>& message);

// True when a file of that name (first 79 characters) can be opened for
// reading and writing without creating it.
bool fileExists(std::string_view path);

// True when a file of that name (first 79 characters) exists or could be
// created. A file that did not exist is created exclusively and removed
// again; nothing that existed before is touched.
bool pathUsable(std::string_view path);
