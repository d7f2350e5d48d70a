// DOS text files, read line by line: a line ends at CR, an LF right after
// the CR belongs to the line end, a lone LF is an ordinary character (unless
// QUELMAR_TEXT=unix), Ctrl-Z or the physical end ends the text, reading past
// the end gives empty lines, and a line longer than the caller's field is
// cut with the rest of the line skipped. Memory does not depend on the size
// of the file. A line that goes on past LongLineBytes may have no end at all
// (/dev/zero, a FIFO fed for ever): what then happens is the reader's
// choice (setLongLineProc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "runtime/shortstring.h"

// Called by every text file before each refill of its buffer, so that the
// machine can act on what happens while the door reads (a board's signal, a
// caller who has gone) even during a line without end. It may end the
// program. Installed from above; nullptr (the default) calls nothing.
using ReadPauseProc = void (*)();
void setReadPauseProc(ReadPauseProc proc);

class TextFile {
 public:
  static constexpr std::size_t BufferSize = 4096;
  // The length past which a line counts as long.
  static constexpr uint64_t LongLineBytes = uint64_t{1} << 20;
  // The bytes skipped of a long line between two calls of its procedure.
  static constexpr uint64_t LongLineStep = uint64_t{4} << 20;

  // Called while readLine skips a long line: first (lineBegins true) when
  // the line passes LongLineBytes, then after every LongLineStep bytes more.
  // Returning true ends the line there: readLine returns what it stored, and
  // the rest of the line is left unread.
  using LongLineProc = bool (*)(bool lineBegins);

  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens a DOS path for reading only. Returns false when the file cannot be
  // opened (missing, no access, a directory); error() then gives the runtime
  // error number that describes why.
  bool open(std::string_view dosPath);
  // Opens an already mapped host path.
  bool openHost(const char* hostPath);
  bool isOpen() const { return fd_ >= 0; }
  int error() const { return error_; }

  // Closes the file; a close failure is a runtime error.
  void close();

  // Reads the next line into buf (at most max bytes are stored, the rest of
  // the line is skipped) and returns the number stored. A read failure ends
  // the program with a runtime error.
  std::size_t readLine(char* buf, std::size_t max);

  template <std::size_t N>
  void readLine(ShortString<N>& out) {
    char tmp[N];
    std::size_t n = readLine(tmp, N);
    out.assign(std::string_view(tmp, n));
  }

  // True at the physical end or when the next character is Ctrl-Z.
  bool eof();

  // Without a procedure (so after every open) a long line ends the text
  // where it passed LongLineBytes, and lineTooLong() tells.
  void setLongLineProc(LongLineProc proc) { longLineProc_ = proc; }
  bool lineTooLong() const { return lineTooLong_; }

  // With fatal read errors off (they are on after every open), a failed
  // read ends the text instead of the program, and readFailed() tells.
  void setReadErrorsFatal(bool on) { readErrorsFatal_ = on; }
  // After open: a lone LF ends a line too, as with QUELMAR_TEXT=unix.
  void setUnixLines() { unixLines_ = true; }
  bool readFailed() const { return readFailed_; }

 private:
  // Returns the next byte, or -1 at the end of the text (physical end or
  // Ctrl-Z; a Ctrl-Z is never consumed).
  int peek();
  void fill();
  // Passes over a hole of a sparse file (NUL bytes, none of which a line
  // that is being skipped keeps) and returns its length.
  uint64_t skipHole();

  int fd_ = -1;
  int error_ = 0;
  bool atEnd_ = false;
  bool unixLines_ = false;
  bool readErrorsFatal_ = true;
  bool readFailed_ = false;
  bool lineTooLong_ = false;
  bool holesSkipped_ = false;  // a regular file: holes can be found
  LongLineProc longLineProc_ = nullptr;
  std::size_t pos_ = 0, len_ = 0;
  // Made on the first read and given back on close: a door idle at its menu
  // holds no file buffer.
  std::unique_ptr<uint8_t[]> buf_;
};
