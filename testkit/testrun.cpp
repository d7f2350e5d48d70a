/*
 * Runs a body on a test machine built for that one call, and keeps host scratch files in a
 * directory made on first use.
 */
#include "testkit/testrun.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "testkit/testmachine.h"

int runOnTestMachine(void (*body)(void*), void* context) {
  pc::TestMachine machine;
  // Turns only ProgramExit into a code; TestMachineStalled passes on to the caller.
  return pc::exitCodeOf([&] { body(context); });
}

namespace {
char scratchPath[64];  // outlives every static string, for the exit handler
}

const std::string& scratchDirectory() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/quelmar-scratch-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    // This path registers no exit handler, so the shared /tmp is not removed at exit.
    if (!made) return std::string("/tmp");
    std::snprintf(scratchPath, sizeof scratchPath, "%s", made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchPath, ignored);
    });
    return std::string(made);
  }();
  return dir;
}

bool writeHostFile(const std::string& hostFile, const uint8_t* data, std::size_t size) {
  int fd = ::open(hostFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    // A short write goes round again: 4 of 10 bytes done leaves 6 from data + 4. Zero counts as
    // failure, so the loop cannot spin.
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

void removeHostFile(const std::string& hostFile) { ::unlink(hostFile.c_str()); }
