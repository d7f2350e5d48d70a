#include "runtime/halt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/calllog.h"
#include "platform/platform.h"
#include "platform/report.h"

namespace {
ExitProc exitProc = nullptr;
}  // namespace

void haltProgram(int code) {
  callLogEnd(CallEnd::Exit, code);  // unless the reason was logged already
  programExit(code);
}

void setRuntimeErrorExitProc(ExitProc proc) { exitProc = proc; }

void runtimeError(int code, const char* what) {
  char line[160];
  int n = std::snprintf(line, sizeof line, "Runtime error %d: %s\r\n", code, what);
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
  // The report itself must not recurse into another runtime error when the
  // console is the thing that failed; the console ignores failures here.
  stdoutWrite(line, static_cast<size_t>(n));
  stdoutFlush();
  reportShownError(std::string_view(line, static_cast<size_t>(n > 2 ? n - 2 : 0)));
  callLogEnd(CallEnd::RuntimeError, code, what);
  if (ExitProc proc = exitProc) {
    exitProc = nullptr;  // run once, even if it fails in turn
    proc();
  }
  programExit(code);
}

int runtimeErrorFromErrno(int err, int fallback) {
  switch (err) {
    case ENOENT: return RuntimeError::FileNotFound;
    case ENOTDIR: return RuntimeError::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return RuntimeError::AccessDenied;
    case EMFILE:
    case ENFILE: return RuntimeError::TooManyOpenFiles;
    default: return fallback;
  }
}

const char* runtimeErrorText(int code) {
  switch (code) {
    case RuntimeError::FileNotFound: return "File not found";
    case RuntimeError::PathNotFound: return "Path not found";
    case RuntimeError::TooManyOpenFiles: return "Too many open files";
    case RuntimeError::AccessDenied: return "File access denied";
    case RuntimeError::DiskReadError: return "Disk read error";
    case RuntimeError::DiskWriteError: return "Disk write error";
    case RuntimeError::FileNotOpen: return "File not open";
    default: return "I/O error";
  }
}
