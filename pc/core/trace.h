// The call's trace (QUELMAR_TRACE=PATH): the line's bytes in both directions
// as the host descriptors carried them, the machine's idle waits and the
// signals it noticed, one event a line with the time since the start:
//
//   0.012345 COM1 >> 1b 5b 32 4a  "\e[2J"
//   0.503311 COM1 << 79  "y"
//   0.731002 wait 55 ms: timed out
//   1.204400 signal SIGHUP
//   1.230017 COM1 gone: end of file
//
// A sysop reads it; a test replays the caller's side (the << lines) against
// the door. Lines that start with '#' are comments.
//
// Off (no setting), each hook is one branch on a flag. On, the events are
// formatted where they happen and written by a thread of their own, so a
// slow file (a full disk, a FIFO nobody reads) never holds up the door:
// events it cannot take in time are counted and left out.
#pragma once

#include <cstddef>

namespace pc {

enum class TraceDirection : char { FromCaller, ToCaller };

// Set once, when the trace starts.
extern bool tracing;

// Starts the trace if QUELMAR_TRACE names a file (created, or emptied). A
// file that cannot be opened is reported on standard error and the door
// goes on without a trace. Its exit handler writes what is left (waiting at
// most half a second for a slow file).
void startTrace();

void recordLineBytes(const char* line, TraceDirection direction, const void* bytes, size_t n);
void recordIdleWait(int millis, int pollResult);
void recordSignal(int sig);
void recordLineGone(const char* line, const char* why);

// The hooks, one call where the event happens.
inline void traceLineBytes(const char* line, TraceDirection direction, const void* bytes,
                           size_t n) {
  if (__builtin_expect(tracing, false)) recordLineBytes(line, direction, bytes, n);
}
inline void traceIdleWait(int millis, int pollResult) {
  if (__builtin_expect(tracing, false)) recordIdleWait(millis, pollResult);
}
inline void traceSignal(int sig) {
  if (__builtin_expect(tracing, false)) recordSignal(sig);
}
// The line has gone (the caller hung up, the carrier dropped, ...): why.
inline void traceLineGone(const char* line, const char* why) {
  if (__builtin_expect(tracing, false)) recordLineGone(line, why);
}

}  // namespace pc
