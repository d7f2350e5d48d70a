// A log file opened for appending. The file is created when missing; each
// entry is one append, so entries that several processes add to the same
// file at once stay whole, and an entry that does not fit is not left
// half written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends the bytes to the descriptor (opened with O_APPEND) as one entry
// with a single write(2), whole or not at all: when the disk or a size limit
// takes only part of it, that part is cut away again, unless something was
// appended after it (locked: the caller holds a lock that rules it out).
// Returns whether the whole entry was written; when not, errno says why
// (EFBIG at the file size limit, ENOSPC on a full disk).
bool appendWholeEntry(int fd, const void* data, std::size_t length, bool locked = false);

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens (or creates) the DOS path for appending. Returns false when it
  // cannot; error() then gives the runtime error number, and the sysop is
  // told why (reportFileProblem).
  bool open(std::string_view dosPath);
  bool isOpen() const { return fd_ >= 0; }
  int error() const { return error_; }

  // Appends the bytes as one entry with a single write(2), whole or not at
  // all: when the disk or a size limit takes only part of it, that part is
  // cut away again. Returns false when the entry was not written.
  bool tryWrite(const void* data, std::size_t length);
  // The same; a failure is a runtime error, and the sysop is told why.
  void write(const void* data, std::size_t length);

  // Closes the file; a failure is a runtime error.
  void close();

 private:
  int fd_ = -1;
  int error_ = 0;
  int writeErrno_ = 0;
  std::string path_;  // the DOS path, for the report of a failure
};
