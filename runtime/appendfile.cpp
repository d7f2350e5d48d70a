#include "runtime/appendfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/dosfile.h"
#include "runtime/dospath.h"
#include "runtime/halt.h"

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::open(std::string_view dosPath) {
  if (fd_ >= 0) close();
  error_ = 0;
  if (dosPath.empty()) {
    error_ = RuntimeError::FileNotFound;
    return false;
  }
  openPause();
  std::string p = hostPath(dosPath);
  int fd =
      openWithoutBlocking(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    // With O_CREAT a missing name means a missing directory.
    error_ = errno == ENOENT ? RuntimeError::PathNotFound
                             : runtimeErrorFromErrno(errno, RuntimeError::PathNotFound);
    return false;
  }
  fd_ = fd;
  return true;
}

bool appendWholeEntry(int fd, const void* data, std::size_t length, bool locked) {
  if (length == 0) return true;
  ssize_t n;
  do n = ::write(fd, data, length);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(length)) return true;
  if (n > 0) {
    // A full disk or a file size limit took part of the entry. Finishing it
    // with a second write could interleave another process's entry, so the
    // part is cut away again. The write left the offset at its end (where
    // the file ends, unless someone has appended after it).
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (end >= n && (locked || (::fstat(fd, &st) == 0 && st.st_size == end))) {
      while (::ftruncate(fd, end - n) != 0 && errno == EINTR) {
      }
    }
  }
  return false;
}

bool AppendFile::tryWrite(const void* data, std::size_t length) {
  if (fd_ < 0) runtimeError(RuntimeError::FileNotOpen, runtimeErrorText(RuntimeError::FileNotOpen));
  return appendWholeEntry(fd_, data, length);
}

void AppendFile::write(const void* data, std::size_t length) {
  if (!tryWrite(data, length))
    runtimeError(RuntimeError::DiskWriteError, runtimeErrorText(RuntimeError::DiskWriteError));
}

void AppendFile::close() {
  if (fd_ < 0) runtimeError(RuntimeError::FileNotOpen, runtimeErrorText(RuntimeError::FileNotOpen));
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR)
    runtimeError(RuntimeError::DiskWriteError, runtimeErrorText(RuntimeError::DiskWriteError));
}
