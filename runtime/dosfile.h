// File probes and whole-record reads on DOS paths, for the start-up tests
// of the door runtime (drop files, the Hall of Fame path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <sys/types.h>

// Called before the door opens a file by its DOS path, so that the machine
// can first send what the door has said: the answer to a caller's key (its
// echo) then does not wait for the file the key chose. Installed from above;
// nullptr (the default) calls nothing.
using OpenPauseProc = void (*)();
void setOpenPauseProc(OpenPauseProc proc);
// Calls the installed procedure; every open by DOS path does, first.
void openPause();

// Opens a host path with open(2) flags and mode without ever blocking in the
// open: a FIFO with no writer or reader, or a device waiting for a carrier,
// would stall the door there. A regular file is switched back to blocking
// I/O; anything else stays non-blocking, so a read that would wait finds no
// data, which the readers take as the end of the file. Returns the
// descriptor, or -1 with errno set; st, when given, receives the file's
// status (st_mode 0 when it could not be read).
int openWithoutBlocking(const char* hostPath, int flags, mode_t mode = 0,
                        struct stat* st = nullptr);

// True when the file can be opened for reading and writing without being
// created. A directory, a missing file or a read-only file is false.
bool dosOpensReadWrite(std::string_view dosPath);

enum class CreateProbe {
  Created,  // a new file could be created; it has been removed again
  Exists,   // a file of that name appeared meanwhile; nothing was touched
  Failed,   // no file can be created there
};

// Creates the file exclusively (never opening one that exists), closes it
// and removes it again, but only while the name still denotes the file that
// this call created.
CreateProbe dosProbeCreate(std::string_view dosPath);

// Tells the sysop (reportErrorReason) why a file could not be used: "cannot
// open MENU.CFG (/bbs/MENU.CFG) for reading: Too many open files", from the
// verb ("open"), the purpose ("for reading", or "") and the errno value.
void reportFileProblem(std::string_view dosPath, const char* verb, const char* purpose, int err);
// Opens the file again as the door did (never creating it) to learn why it
// cannot be opened, and reports that; says nothing when it opens now.
enum class OpenFor { Reading, ReadingAndWriting };
void reportOpenProblem(std::string_view dosPath, OpenFor access);

// Reads the file from its first byte into buf, at most max bytes, and
// returns the number read; the rest of a longer file is left unread. Open
// and read failures are runtime errors.
std::size_t dosReadFileStart(std::string_view dosPath, uint8_t* buf, std::size_t max);
