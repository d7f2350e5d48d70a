// Fatal start-up errors and the error log, and the two file tests that
// start-up and the drop-file readers use.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/shortstring.h"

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
