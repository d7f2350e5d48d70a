// One line, one door: the UUCP lock file of a serial device or pty, as
// minicom, cu and getty take it ("LCK..ttyS0" in /var/lock, holding the
// owner's pid as ten ASCII bytes and a newline). A lock whose process has
// died is removed; a live one means the line is in use.
#pragma once

#include <string>

namespace pc {

// The lock file's name for a device: the path under /dev with "/" as "_"
// (/dev/ttyS0: LCK..ttyS0, /dev/pts/3: LCK..pts_3), after symbolic links
// are followed, so every name of a device finds the same lock.
std::string lockFileName(const std::string& devicePath);

// The lock directory: QUELMAR_LOCKDIR, or /var/lock.
std::string lockDirectory();

class LineLock {
 public:
  enum class Outcome {
    Locked,  // the lock is ours
    InUse,   // a live process holds it; the message says which
    NoLock,  // the directory cannot take a lock; the message says why
  };
  LineLock() = default;
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;
  ~LineLock() { release(); }

  Outcome take(const std::string& devicePath, std::string& message);
  // Removes the lock file while it is still ours.
  void release();
  bool held() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace pc
