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
  unixLines_ = unixTextMode();
  return true;
}

void TextFile::close() {
  if (fd_ < 0) runtimeError(RuntimeError::FileNotOpen, "File not open");
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) runtimeError(RuntimeError::DiskReadError, "Disk read error");
}

void TextFile::fill() {
  if (atEnd_) return;
  if (ReadPauseProc pause = readPause) pause();
  for (;;) {
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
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

std::size_t TextFile::readLine(char* out, std::size_t max) {
  if (fd_ < 0) runtimeError(RuntimeError::FileNotOpen, "File not open");
  std::size_t n = 0;
  for (;;) {
    if (pos_ >= len_) fill();
    if (pos_ >= len_) return n;
    // Scan what the buffer holds up to the next line end or Ctrl-Z, keeping
    // what fits in the field; a long line costs one pass over its bytes.
    const uint8_t* p = buf_ + pos_;
    std::size_t avail = len_ - pos_, k = 0;
    while (k < avail) {
      uint8_t c = p[k];
      if (c == '\r' || c == 26 || (c == '\n' && unixLines_)) break;
      ++k;
    }
    std::size_t keep = std::min(k, max - n);
    if (keep) std::memcpy(out + n, p, keep);
    n += keep;
    pos_ += k;
    if (k == avail) continue;
    uint8_t c = p[k];
    if (c == 26) return n;  // Ctrl-Z ends the text and stays unread
    ++pos_;
    if (c == '\r' && peek() == '\n') ++pos_;
    return n;
  }
}

bool TextFile::eof() { return peek() < 0; }
