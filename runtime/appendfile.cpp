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
    error_ = RtFileNotFound;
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
    error_ = errno == ENOENT ? RtPathNotFound : runtimeErrorFromErrno(errno, RtPathNotFound);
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

bool AppendFile::tryWrite(const void* data, std::size_t length) {
  if (fd_ < 0) runtimeError(RtFileNotOpen, runtimeErrorText(RtFileNotOpen));
  if (length == 0) return true;
  ssize_t n;
  do n = ::write(fd_, data, length);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(length)) return true;
  writeErrno_ = n < 0 ? errno : shortWriteReason(fd_);
  if (n > 0) {
    // A full disk or a file size limit took part of the entry. Finishing it
    // with a second write could interleave another process's entry, so the
    // part is cut away again, unless someone has appended after it.
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat st;
    if (end >= n && ::fstat(fd_, &st) == 0 && st.st_size == end) {
      while (::ftruncate(fd_, end - n) != 0 && errno == EINTR) {
      }
    }
  }
  return false;
}

void AppendFile::write(const void* data, std::size_t length) {
  if (tryWrite(data, length)) return;
  reportFileProblem(path_, "write", "", writeErrno_);
  runtimeError(RtDiskWriteError, runtimeErrorText(RtDiskWriteError));
}

void AppendFile::close() {
  if (fd_ < 0) runtimeError(RtFileNotOpen, runtimeErrorText(RtFileNotOpen));
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) runtimeError(RtDiskWriteError, runtimeErrorText(RtDiskWriteError));
}
