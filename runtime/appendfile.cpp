#include "runtime/appendfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/dospath.h"
#include "runtime/halt.h"

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::open(std::string_view dosPath) {
  if (fd_ >= 0) close();
  error_ = 0;
  if (dosPath.empty()) {
    error_ = RtFileNotFound;
    return false;
  }
  std::string p = hostPath(dosPath);
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    // With O_CREAT a missing name means a missing directory.
    error_ = errno == ENOENT ? RtPathNotFound : runtimeErrorFromErrno(errno, RtPathNotFound);
    return false;
  }
  fd_ = fd;
  return true;
}

void AppendFile::write(const void* data, std::size_t length) {
  if (fd_ < 0) runtimeError(RtFileNotOpen, runtimeErrorText(RtFileNotOpen));
  const char* p = static_cast<const char*>(data);
  // One write(2) carries the whole entry; the loop only finishes a write
  // that a signal or a full disk cut short.
  while (length > 0) {
    ssize_t n = ::write(fd_, p, length);
    if (n > 0) {
      p += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    runtimeError(RtDiskWriteError, runtimeErrorText(RtDiskWriteError));
  }
}

void AppendFile::close() {
  if (fd_ < 0) runtimeError(RtFileNotOpen, runtimeErrorText(RtFileNotOpen));
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) runtimeError(RtDiskWriteError, runtimeErrorText(RtDiskWriteError));
}
