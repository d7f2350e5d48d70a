#include "fuzz/fuzzsupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "door/doorstate.h"
#include "runtime/ascii.h"
#include "runtime/dospath.h"

extern char** environ;

namespace fuzz {

namespace {

// Removes the scratch directory and what the targets left in it.
void removeScratch() {
  std::string cmd = "rm -rf '" + dir() + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

void removeQuelmarSettings() {
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.rfind("QUELMAR_", 0) == 0) names.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& n : names) ::unsetenv(n.c_str());
}

}  // namespace

const std::string& dir() {
  static std::string d = [] {
    char tmpl[] = "/tmp/quelmar-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::string made = tmpl;
    if (::chdir(made.c_str()) != 0) std::abort();
    removeQuelmarSettings();
    // The drives are the current directory by a relative name, so the
    // door's paths never hold the directory's random name: libFuzzer takes
    // the strings a run compares into its mutations, and a name that differs
    // from run to run would make two runs of the same seed explore apart.
    for (char c = 'A'; c <= 'Z'; ++c) {
      char var[] = "QUELMAR_DRIVE_X";
      var[sizeof var - 2] = c;
      ::setenv(var, ".", 1);
    }
    return made;
  }();
  static bool cleanup = (std::atexit(removeScratch), true);
  (void)cleanup;
  return d;
}

bool pathStaysInScratch(std::string_view word) {
  if (word.find("..") != std::string_view::npos) return false;
  if (word.size() < 2) return true;
  std::size_t start = 2;
  char letter = upperAscii(word[1]);
  if (letter == 'R' && word.size() > 2 && word[2] >= '0' && word[2] <= '9') start = 3;
  if (letter == 'O' && word.size() > 3 && hexDigitValue(word[2]) >= 0 && hexDigitValue(word[3]) >= 0) start = 4;
  if (word.size() <= start) return true;  // the file's name alone
  std::string_view value = word.substr(start);
  if (value.front() == ':') value.remove_prefix(1);
  // A directory gets a "\" before the file's name unless it ends in one or
  // in a drive's ":", so an empty one is the root.
  std::string path(value);
  if (path.empty() || (path.back() != ':' && path.back() != '\\')) path += '\\';
  // Drives and relative paths are in dir(), the current directory.
  return hostPath(path + "NAME").front() != '/';
}

std::string writeFile(std::string_view name, const uint8_t* data, size_t size) {
  std::string path = dir() + "/" + std::string(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create a scratch file", __FILE__, __LINE__);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write a scratch file", __FILE__, __LINE__);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

std::string writeFile(std::string_view name, std::string_view bytes) {
  return writeFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void copySourceFile(std::string_view relative, std::string_view name) {
  std::ifstream in(std::string(QUELMAR_SOURCE_DIR) + "/" + std::string(relative), std::ios::binary);
  if (!in) fail("a source file to copy is missing", __FILE__, __LINE__);
  std::stringstream ss;
  ss << in.rdbuf();
  writeFile(name, ss.str());
}

void checkStartupAccepted() {
  const DoorState& d = doorState;
  FUZZ_CHECK(termState.remoteMode == !lineState.localMode);
  FUZZ_CHECK(lineState.portIndex <= 3);
  FUZZ_CHECK(lineState.irqNumber <= 15);
  if (!lineState.localMode && !d.iGiven) {
    FUZZ_CHECK(lineState.portBase == lineState.comBaseTable[lineState.portIndex]);
    FUZZ_CHECK(lineState.irqVector == lineState.irqVectorTable[lineState.irqNumber]);
    FUZZ_CHECK(lineState.picMask == lineState.irqMaskTable[lineState.irqNumber]);
  }
  FUZZ_CHECK(!(d.lGiven && !lineState.localMode));
  FUZZ_CHECK(termState.timeLimit <= 50);
  FUZZ_CHECK(d.hallOfFameLimit >= 1 && d.hallOfFameLimit <= 20);
}

void checkFatalErrorLogged(int code, std::string_view logName) {
  FUZZ_CHECK(code == 0);
  std::string path = dir() + "/" + std::string(logName);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string log = ss.str();
  // The message may carry line ends of its own (a directory named on the
  // command line), so the entry is checked at its two ends.
  FUZZ_CHECK(log.empty() || (log.size() >= 4 && log.compare(log.size() - 4, 4, "\r\n\r\n") == 0 &&
                             log.compare(0, 34, "Abnormal termination of program at") == 0 &&
                             log.find("\r\nERROR ") != std::string::npos));
  ::unlink(path.c_str());
}

void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace fuzz
