// Entry points for fuzz drivers: each takes arbitrary bytes, runs start-up
// on the test machine and returns the outcome. They never keep state from
// one call to the next apart from a scratch directory.
#pragma once

#include <cstddef>
#include <cstdint>

// Splits the bytes at NUL bytes into at most 8 arguments (the last one takes
// the rest), runs startDoor with them and returns the exit code, or -1 when
// start-up accepted the command line.
int fuzzStartDoorArgs(const uint8_t* data, std::size_t size);

// Writes the bytes as the drop file of the format that switchLetter names
// (a drop-file switch: 1 2 4 5 6 7 D F H M O P R S W, either case), runs
// start-up with that one switch and returns the exit code, or -1 when the
// file was accepted; -2 for a letter that names no drop-file format.
int fuzzDropFile(char switchLetter, const uint8_t* data, std::size_t size);
