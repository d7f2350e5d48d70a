// Door start-up: reads the command line that the BBS composed, fills the
// door state (through the drop-file readers where a switch names one),
// settles local or remote operation and the port settings, and returns; any
// problem ends the program through fatalError.
#pragma once

#include <bitset>
#include <string_view>

void startDoor(std::string_view docFileName, std::string_view hallOfFameFileName,
               std::string_view errorLogName, std::string_view programName,
               std::string_view programVersion, const std::bitset<256>& extraSwitches);
