/*
 * Passes sysop text to the platform's standard output; empty text skips its write, but the flush
 * still happens.
 */
#include "runtime/localscreen.h"

#include "platform/platform.h"

void localWrite(std::string_view text, bool lineEnd) {
  if (!text.empty()) stdoutWrite(text.data(), text.size());
  if (lineEnd) stdoutWrite("\r\n", 2);
  stdoutFlush();
}

void localWriteText(std::string_view text) {
  if (!text.empty()) stdoutWriteText(text.data(), text.size());
  stdoutFlush();
}
