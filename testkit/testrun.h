// Support for fuzz drivers and other in-process harnesses: run a piece of
// the program on the test machine (captured console, fake clock, program
// exit caught) and keep scratch files on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Runs body(context) on a fresh test machine and returns the exit code the
// program ended with, or -1 when body returned. The captured console is
// discarded.
int runOnTestMachine(void (*body)(void*), void* context);

// A private scratch directory for this process (host path, no trailing
// slash), created on first use, reused afterwards and removed at exit.
const std::string& scratchDirectory();

// Writes bytes to a host file, replacing it. Returns false on failure.
bool writeHostFile(const std::string& hostFile, const uint8_t* data, std::size_t size);

// Removes a host file if it exists.
void removeHostFile(const std::string& hostFile);
