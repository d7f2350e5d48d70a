#include "runtime/appendfile.h"

#include <fcntl.h>
#include <sys/resource.h>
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
  path_.assign(dosPath);
  if (fd < 0) {
    int err = errno;
    reportFileProblem(dosPath, "open", "for appending", err);
    errno = err;
    // With O_CREAT a missing name means a missing directory.
    error_ = errno == ENOENT ? RuntimeError::PathNotFound
                             : runtimeErrorFromErrno(errno, RuntimeError::PathNotFound);
    return false;
  }
  fd_ = fd;
  return true;
}

namespace {

// Why a write took only part of its bytes: the file size limit, or a full
// disk.
int shortWriteReason(int fd) {
  struct rlimit limit;
  struct stat st;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      ::fstat(fd, &st) == 0 && static_cast<rlim_t>(st.st_size) >= limit.rlim_cur)
    return EFBIG;
  return ENOSPC;
}

}  // namespace

bool appendWholeEntry(int fd, const void* data, std::size_t length, bool locked) {
  if (length == 0) return true;
  ssize_t n;
  do n = ::write(fd, data, length);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(length)) return true;
  if (n < 0) return false;
  int why = shortWriteReason(fd);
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
  errno = why;
  return false;
}

bool AppendFile::tryWrite(const void* data, std::size_t length) {
  if (fd_ < 0) runtimeError(RuntimeError::FileNotOpen, runtimeErrorText(RuntimeError::FileNotOpen));
  if (appendWholeEntry(fd_, data, length)) return true;
  writeErrno_ = errno;
  return false;
}

void AppendFile::write(const void* data, std::size_t length) {
  if (tryWrite(data, length)) return;
  reportFileProblem(path_, "write", "", writeErrno_);
  runtimeError(RuntimeError::DiskWriteError, runtimeErrorText(RuntimeError::DiskWriteError));
}

void AppendFile::close() {
  if (fd_ < 0) runtimeError(RuntimeError::FileNotOpen, runtimeErrorText(RuntimeError::FileNotOpen));
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR)
    runtimeError(RuntimeError::DiskWriteError, runtimeErrorText(RuntimeError::DiskWriteError));
}
