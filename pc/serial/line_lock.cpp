/*
 * Guards a device with a lock file that names its owner's pid. take() writes our pid to a
 * temporary file and links that to the lock's name; if the name exists, lockHolder() and alive()
 * tell a dead owner, whose file is removed, from a live one. path_ is set only when the link
 * succeeds, so an empty path_ means that release() has nothing to undo.
 */
#include "pc/serial/line_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/core/signals.h"

namespace pc {
namespace {

// The pid a lock file names: ASCII (the usual form, padded with blanks), or
// a four-byte binary number (the oldest form). 0 when it names none.
pid_t lockHolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[32];
  // One byte is kept back for the terminator that strtol needs.
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  bool text = true;
  for (ssize_t i = 0; i < n; ++i)
    if (!(buf[i] >= '0' && buf[i] <= '9') && buf[i] != ' ' && buf[i] != '\n') text = false;
  // Four bytes alone do not prove the binary form: "123\n" is four bytes too, but all of them are
  // text, so it is read as pid 123.
  if (n == static_cast<ssize_t>(sizeof(int)) && !text) {
    int binary;
    std::memcpy(&binary, buf, sizeof binary);
    return binary > 0 ? binary : 0;
  }
  if (n <= 0) return 0;
  buf[n] = '\0';
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  while (end && (*end == ' ' || *end == '\n')) ++end;
  // Anything after the number but blanks and newlines makes the file name no process.
  if (!end || *end != '\0' || pid <= 0 || pid > INT_MAX) return 0;
  return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and only tests for the process; EPERM means it exists under another
// user.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string lockFileName(const std::string& devicePath) {
  std::string path = devicePath;
  if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  std::string name;
  if (path.rfind("/dev/", 0) == 0) {
    name = path.substr(5);
    for (char& c : name)
      if (c == '/') c = '_';
  } else {
    // Outside /dev only the last component counts; with no slash, rfind gives npos, and npos + 1
    // is 0, so the whole path is kept.
    name = path.substr(path.rfind('/') + 1);
  }
  return "LCK.." + name;
}

std::string lockDirectory() {
  const char* dir = std::getenv("QUELMAR_LOCKDIR");
  return dir && *dir ? dir : "/var/lock";
}

LineLock::Outcome LineLock::take(const std::string& devicePath, std::string& message) {
  // An object holds one lock at a time, so an earlier one is given up before path_ can be
  // overwritten.
  release();
  std::string dir = lockDirectory();
  std::string lock = dir + "/" + lockFileName(devicePath);
  // The lock is written whole under a name of our own, then linked into
  // place: no process ever reads a lock file half written.
  std::string temp = dir + "/LTMP." + std::to_string(::getpid());
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    message = "cannot write in " + dir + ": " + std::strerror(errno);
    return Outcome::NoLock;
  }
  char text[16];
  int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  bool written = ::write(fd, text, static_cast<size_t>(len)) == len;
  // Saved here because close() and unlink() may change errno before the message is made.
  int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    message = "cannot write in " + dir + ": " + std::strerror(err);
    return Outcome::NoLock;
  }
  // This result stands if all three attempts find a stale lock and remove it.
  Outcome outcome = Outcome::InUse;
  message = "is in use (lock " + lock + ")";
  for (int attempt = 0; attempt < 3; ++attempt) {
    // link() fails with EEXIST rather than replace a file, so of several processes trying at once
    // only one gets the name.
    if (::link(temp.c_str(), lock.c_str()) == 0) {
      path_ = lock;
      keepLockForCrash(path_);
      outcome = Outcome::Locked;
      break;
    }
    if (errno != EEXIST) {
      message = "cannot lock " + lock + ": " + std::strerror(errno);
      outcome = Outcome::NoLock;
      break;
    }
    pid_t holder = lockHolder(lock);
    if (holder > 0 && !alive(holder)) {
      ::unlink(lock.c_str());  // stale: its process has died
      continue;
    }
    if (holder == ::getpid())
      message = "is in use by another port of this door (lock " + lock + ")";
    else if (holder > 0)
      message = "is in use by process " + std::to_string(holder) + " (lock " + lock + ")";
    else
      message = "is locked by " + lock + ", which names no process; remove it if the line is free";
    break;
  }
  ::unlink(temp.c_str());
  return outcome;
}

void LineLock::release() {
  if (path_.empty()) return;
  forgetLockForCrash(path_);
  // The file is read again first: if it names another process by now, it is left in place.
  if (lockHolder(path_) == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace pc
