#include "runtime/halt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "serial/platform.h"

void haltProgram(int code) { programExit(code); }

void runtimeError(int code, const char* what) {
  char line[160];
  int n = std::snprintf(line, sizeof line, "Runtime error %d: %s\r\n", code, what);
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
  // The report itself must not recurse into another runtime error when the
  // console is the thing that failed; the console ignores failures here.
  stdoutWrite(line, static_cast<size_t>(n));
  stdoutFlush();
  programExit(code);
}

int runtimeErrorFromErrno(int err, int fallback) {
  switch (err) {
    case ENOENT: return RtFileNotFound;
    case ENOTDIR: return RtPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return RtAccessDenied;
    case EMFILE:
    case ENFILE: return RtTooManyOpenFiles;
    default: return fallback;
  }
}
