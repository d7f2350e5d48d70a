// Door start-up: reads the command line that the BBS composed, fills the
// door state (through the drop-file readers where a switch names one),
// settles local or remote operation and the port settings, and returns; any
// problem ends the program through fatalError.
#pragma once

#include <bitset>
#include <string_view>

#include "runtime/shortstring.h"

void startDoor(std::string_view docFileName, std::string_view hallOfFameFileName,
               std::string_view errorLogName, std::string_view programName,
               std::string_view programVersion, const std::bitset<256>& extraSwitches);

// The drop file a switch names, as start-up looks for it (the directory the
// switch carries and the format's file name); false for a switch that names
// no drop file.
bool dropFileNamedBy(std::string_view arg, PathString& path);
