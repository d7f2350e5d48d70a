#include "pc/core/trace.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "pc/core/machine.h"
#include "platform/report.h"

namespace pc {

bool tracing = false;

namespace {

// Formatted events not yet written: past this, events are left out until
// the file catches up.
constexpr size_t MaxPendingBytes = size_t{4} << 20;
// How long the exit waits for the last events to be written: 500 ms.
constexpr int ExitWaitSteps = 50, ExitWaitStepMillis = 10;
constexpr size_t BytesPerRow = 16;

struct Trace {
  int fd = -1;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::mutex m;
  std::condition_variable cv;
  std::string pending;  // guarded by m
  uint64_t lost = 0;    // events left out since the file fell behind
  bool stopping = false;
  std::atomic<bool> done{false};
  int lastSignal = 0;
  std::string event;  // the event being formatted (the machine's thread only)
};

// Lives for the whole run, also during exit, and is shared with the writer.
Trace* active = nullptr;

void appendTime(Trace& t, std::string& out) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  t.start)
                .count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%06lld ", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  out += buf;
}

// The byte as it reads inside a quoted string: printable ASCII as is, the
// usual escapes, \xNN for the rest.
void appendReadable(std::string& out, unsigned char c) {
  switch (c) {
    case 0x1b: out += "\\e"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\a': out += "\\a"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
    return;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else return;  // the file is gone or full: the rest is lost with it
  }
}

void writeEvents(Trace* t) {
  std::string out;
  std::unique_lock<std::mutex> lock(t->m);
  for (;;) {
    t->cv.wait(lock, [t] { return !t->pending.empty() || t->stopping; });
    if (t->pending.empty()) break;
    out.swap(t->pending);
    lock.unlock();
    writeAll(t->fd, out);
    out.clear();
    lock.lock();
  }
  t->done.store(true);
}

// Hands the formatted event to the writer, or counts it as lost.
void post(Trace& t) {
  std::lock_guard<std::mutex> lock(t.m);
  if (t.pending.size() + t.event.size() > MaxPendingBytes) {
    ++t.lost;
    return;
  }
  if (t.lost) {
    std::string note;
    appendTime(t, note);
    note += "lost " + std::to_string(t.lost) + " events: the trace file fell behind\n";
    t.pending += note;
    t.lost = 0;
  }
  bool wasEmpty = t.pending.empty();
  t.pending += t.event;
  if (wasEmpty) t.cv.notify_one();
}

void stopTrace() {
  Trace* t = active;
  if (!t) return;
  tracing = false;
  t->event.clear();
  appendTime(*t, t->event);
  t->event += "end\n";
  post(*t);
  {
    std::lock_guard<std::mutex> lock(t->m);
    t->stopping = true;
    t->cv.notify_all();
  }
  // Counted short sleeps rather than a timed wait on the clock, which a
  // faked clock (libfaketime) can push far off.
  for (int i = 0; i < ExitWaitSteps && !t->done.load(); ++i) ::poll(nullptr, 0, ExitWaitStepMillis);
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    default: return nullptr;
  }
}

}  // namespace

void startTrace() {
  const char* path = std::getenv("QUELMAR_TRACE");
  if (!path || !*path || active) return;
  // Non-blocking for the open only: a FIFO nobody reads fails (ENXIO)
  // instead of holding the door; the writer's own writes may block.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    reportWarning(std::string("QUELMAR_TRACE: cannot open ") + path + ": " + std::strerror(errno));
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto* t = new Trace();
  t->fd = fd;
  t->pending =
      "# quelmar trace: seconds since the start; COMn << from the caller, >> to the caller\n";
  // The writer takes no signals: they stay with the machine's thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  bool started = true;
  try {
    std::thread(writeEvents, t).detach();
  } catch (const std::system_error& e) {
    started = false;
    reportWarning(std::string("QUELMAR_TRACE: cannot start its writer: ") + e.what());
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    ::close(fd);
    delete t;
    return;
  }
  active = t;
  tracing = true;
  addExitHandler(stopTrace);
}

void recordLineBytes(const char* line, TraceDirection direction, const void* bytes, size_t n) {
  Trace& t = *active;
  const auto* p = static_cast<const unsigned char*>(bytes);
  static const char hex[] = "0123456789abcdef";
  t.event.clear();
  std::string time;
  appendTime(t, time);
  for (size_t row = 0; row < n; row += BytesPerRow) {
    size_t end = row + BytesPerRow < n ? row + BytesPerRow : n;
    t.event += time;
    t.event += line;
    t.event += direction == TraceDirection::FromCaller ? " <<" : " >>";
    for (size_t i = row; i < end; ++i) {
      t.event += ' ';
      t.event += hex[p[i] >> 4];
      t.event += hex[p[i] & 15];
    }
    t.event += "  \"";
    for (size_t i = row; i < end; ++i) appendReadable(t.event, p[i]);
    t.event += "\"\n";
  }
  post(t);
}

void recordIdleWait(int millis, int pollResult) {
  Trace& t = *active;
  t.event.clear();
  appendTime(t, t.event);
  t.event += "wait " + std::to_string(millis) + " ms: ";
  t.event += pollResult > 0 ? "woken" : pollResult == 0 ? "timed out" : "interrupted";
  t.event += '\n';
  post(t);
}

void recordSignal(int sig) {
  Trace& t = *active;
  if (sig == t.lastSignal) return;  // noticed again on later service calls
  t.lastSignal = sig;
  t.event.clear();
  appendTime(t, t.event);
  const char* name = signalName(sig);
  t.event += "signal ";
  t.event += name ? name : std::to_string(sig);
  t.event += '\n';
  post(t);
}

void recordLineGone(const char* line, const char* why) {
  Trace& t = *active;
  t.event.clear();
  appendTime(t, t.event);
  t.event += line;
  t.event += " gone: ";
  t.event += why;
  t.event += '\n';
  post(t);
}

}  // namespace pc
