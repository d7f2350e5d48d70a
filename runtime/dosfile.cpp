/*
 * Opens, probes and reads files named by DOS paths, which hostPath first turns into host paths.
 * Opens that must not stall go through openWithoutBlocking, whose descriptor the caller closes.
 * The probes only return a result, while dosReadFileStart ends the program through runtimeError
 * when it fails. The installed pause procedure is the only state kept between calls.
 */
#include "runtime/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/dospath.h"
#include "platform/report.h"
#include "runtime/halt.h"

namespace {
OpenPauseProc beforeOpen = nullptr;
}  // namespace

void setOpenPauseProc(OpenPauseProc proc) { beforeOpen = proc; }

void openPause() {
  if (OpenPauseProc proc = beforeOpen) proc();
}

int openWithoutBlocking(const char* hostPath, int flags, mode_t mode, struct stat* info) {
  int fd;
  // A FIFO opened write-only with no reader fails here with ENXIO instead of waiting for one.
  do fd = ::open(hostPath, flags | O_NONBLOCK, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  bool known = ::fstat(fd, &st) == 0;
  if (info) {
    if (!known) st.st_mode = 0;  // the caller sees an unknown kind of file
    *info = st;
  }
  if (known && S_ISREG(st.st_mode)) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  return fd;
}

bool dosOpensReadWrite(std::string_view dosPath) {
  std::string p = hostPath(dosPath);
  // Non-blocking so that a FIFO or a device in the way cannot stall the test.
  int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

CreateProbe dosProbeCreate(std::string_view dosPath) {
  std::string p = hostPath(dosPath);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  // O_EXCL makes a taken name fail with EEXIST, even a dangling symbolic link, so nothing already
  // there is opened.
  if (fd < 0) return errno == EEXIST ? CreateProbe::Exists : CreateProbe::Failed;
  struct stat mine;
  bool known = ::fstat(fd, &mine) == 0;
  bool closed = ::close(fd) == 0;
  // Remove the name only while it still leads to the file created here.
  struct stat now;
  // lstat looks at the name itself, so a symbolic link put in its place shows another inode and is
  // left alone.
  if (!known || ::lstat(p.c_str(), &now) != 0 || now.st_dev != mine.st_dev ||
      now.st_ino != mine.st_ino)
    return CreateProbe::Failed;
  bool removed = ::unlink(p.c_str()) == 0;
  return closed && removed ? CreateProbe::Created : CreateProbe::Failed;
}

void reportFileProblem(std::string_view dosPath, const char* verb, const char* purpose, int err) {
  std::string host = hostPath(dosPath);
  std::string text = verb;
  text.insert(0, "cannot ");
  text += ' ';
  text.append(dosPath);
  if (host != dosPath) text += " (" + host + ")";
  if (*purpose) text = text + ' ' + purpose;
  text += ": ";
  text += std::strerror(err);
  reportErrorReason(text);
}

void reportOpenProblem(std::string_view dosPath, OpenFor access) {
  std::string p = hostPath(dosPath);
  bool write = access == OpenFor::ReadingAndWriting;
  int fd = openWithoutBlocking(p.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  // Saved at once, because the path and string work in reportFileProblem may change errno.
  int err = errno;
  reportFileProblem(dosPath, "open",
                    write ? "for reading and writing" : "for reading", err);
}

std::size_t dosReadFileStart(std::string_view dosPath, uint8_t* buf, std::size_t max) {
  openPause();
  std::string p = hostPath(dosPath);
  int fd = openWithoutBlocking(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int code = runtimeErrorFromErrno(errno, RuntimeError::FileNotFound);
    runtimeError(code, runtimeErrorText(code));
  }
  std::size_t got = 0;
  // One read may return less than asked: with max 128, reads of 100 and then 28 bytes bring got to
  // 128.
  while (got < max) {
    ssize_t n = ::read(fd, buf + got, max - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || errno == EAGAIN) break;  // the end, or no data waiting
    if (errno == EINTR) continue;
    ::close(fd);
    // This does not return, so the loop never reads from the closed descriptor.
    runtimeError(RuntimeError::DiskReadError, runtimeErrorText(RuntimeError::DiskReadError));
  }
  ::close(fd);
  return got;
}
