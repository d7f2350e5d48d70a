#include "runtime/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/dosfile.h"
#include "runtime/dospath.h"
#include "runtime/halt.h"

namespace {
ReadPauseProc readPause = nullptr;
}  // namespace

void setReadPauseProc(ReadPauseProc proc) { readPause = proc; }

TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TextFile::open(std::string_view dosPath) {
  if (dosPath.empty()) {
    if (fd_ >= 0) close();
    error_ = RuntimeError::FileNotFound;
    return false;
  }
  openPause();
  std::string p = hostPath(dosPath);
  return openHost(p.c_str());
}

bool TextFile::openHost(const char* path) {
  if (fd_ >= 0) close();
  error_ = 0;
  lineTooLong_ = false;
  struct stat st;
  int fd = openWithoutBlocking(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0, &st);
  if (fd < 0) {
    error_ = runtimeErrorFromErrno(errno, RuntimeError::FileNotFound);
    return false;
  }
  if (st.st_mode == 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    error_ = RuntimeError::AccessDenied;  // DOS cannot open a directory as a file
    return false;
  }
  fd_ = fd;
  pos_ = len_ = 0;
  atEnd_ = false;
  readErrorsFatal_ = true;
  readFailed_ = false;
  lineTooLong_ = false;
  holesSkipped_ = S_ISREG(st.st_mode);
  longLineProc_ = nullptr;
  unixLines_ = unixTextMode();
  return true;
}

void TextFile::close() {
  if (fd_ < 0) runtimeError(RuntimeError::FileNotOpen, "File not open");
  int rc = ::close(fd_);
  fd_ = -1;
  buf_.reset();
  if (rc != 0 && errno != EINTR) runtimeError(RuntimeError::DiskReadError, "Disk read error");
}

void TextFile::fill() {
  if (atEnd_) return;
  if (ReadPauseProc pause = readPause) pause();
  if (!buf_) buf_.reset(new uint8_t[BufferSize]);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.get(), BufferSize);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return;
    }
    // A FIFO or device with no data waiting ends the text as the end does.
    if (n == 0 || errno == EAGAIN) {
      atEnd_ = true;
      pos_ = len_ = 0;
      return;
    }
    if (errno == EINTR) continue;
    if (readErrorsFatal_) runtimeError(RuntimeError::DiskReadError, "Disk read error");
    readFailed_ = true;
    error_ = RuntimeError::DiskReadError;
    atEnd_ = true;
    pos_ = len_ = 0;
    return;
  }
}

int TextFile::peek() {
  if (fd_ < 0) runtimeError(RuntimeError::FileNotOpen, "File not open");
  if (pos_ >= len_) fill();
  if (pos_ >= len_) return -1;
  uint8_t c = buf_[pos_];
  if (c == 26) return -1;
  return c;
}

uint64_t TextFile::skipHole() {
  if (!holesSkipped_) return 0;
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  off_t data = at < 0 ? -1 : ::lseek(fd_, at, SEEK_DATA);
  if (data < 0 && at >= 0 && errno == ENXIO) {
    // Nothing but a hole up to the physical end.
    data = ::lseek(fd_, 0, SEEK_END);
  }
  if (data < at || at < 0) {
    holesSkipped_ = false;  // no hole is found on this file system
    return 0;
  }
  return static_cast<uint64_t>(data - at);
}

std::size_t TextFile::readLine(char* out, std::size_t max) {
  if (fd_ < 0) runtimeError(RuntimeError::FileNotOpen, "File not open");
  std::size_t n = 0;
  uint64_t lineBytes = 0, nextCall = LongLineBytes;
  for (;;) {
    if (pos_ >= len_) fill();
    if (pos_ >= len_) return n;
    // Scan what the buffer holds up to the next line end or Ctrl-Z, keeping
    // what fits in the field; a long line costs a few memchr passes.
    const uint8_t* p = buf_.get() + pos_;
    std::size_t avail = len_ - pos_, k = avail;
    for (int stop : {int{'\r'}, 26, int{'\n'}}) {
      if (stop == '\n' && !unixLines_) break;
      if (const void* at = std::memchr(p, stop, k))
        k = static_cast<std::size_t>(static_cast<const uint8_t*>(at) - p);
    }
    std::size_t keep = std::min(k, max - n);
    if (keep) std::memcpy(out + n, p, keep);
    n += keep;
    pos_ += k;
    if (k < avail) {
      uint8_t c = p[k];
      if (c == 26) return n;  // Ctrl-Z ends the text and stays unread
      ++pos_;
      if (c == '\r' && peek() == '\n') ++pos_;
      return n;
    }
    lineBytes += k;
    // A buffer that ends in NUL may end at a hole; past the field a hole is
    // skipped without reading it.
    if (n == max && p[k - 1] == 0) lineBytes += skipHole();
    if (lineBytes < LongLineBytes) continue;
    if (!longLineProc_) {
      lineTooLong_ = true;
      atEnd_ = true;
      pos_ = len_ = 0;
      return n;
    }
    if (lineBytes >= nextCall) {
      bool begins = nextCall == LongLineBytes;
      nextCall = lineBytes + LongLineStep;
      if (longLineProc_(begins)) return n;
    }
  }
}

bool TextFile::eof() { return peek() < 0; }
