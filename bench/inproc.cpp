// In-process figures: the door's per-line and per-byte paths, each beside a
// reference that does the least work the same job needs. BM_Real_* run the
// machine as the built program does (host clock and pacing, the console
// written to /dev/null through its queue, the screen model keeping the
// cursor only); BM_Test_* run it as the unit tests' test machine does
// (captured console and whole screen model, fake clock, a pump on every
// poll), for scale. The BM_Real_* ones come last: the screen model keeps
// the cursor only from then on.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "door/doorstate.h"
#include "pc/console/console.h"
#include "platform/platform.h"
#include "runtime/textfile.h"
#include "serial/uart.h"
#include "term/input.h"
#include "term/output.h"
#include "testkit/testline.h"
#include "testkit/testmachine.h"

namespace {

// An 80-character line as the text files of the throughput figure have.
std::string sampleLine() {
  std::string s;
  for (int i = 0; i < 80; ++i) s += static_cast<char>('!' + i % 94);
  return s;
}

// A remote call with COM1 open on an in-memory line and the console
// captured. As the real machine (realMachine): the host clock, and the
// machine's own pacing of its idle sources; else the test machine of the
// tests, which pumps on every poll.
// The console as the built program has it: written to /dev/null through
// its queue, the screen model keeping the cursor only.
void useRealConsole() {
  static int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pc::setConsoleCapture(false);
  pc::redirectConsole(nullFd, -1);
  pc::setupConsoleOutput();
  pc::keepCursorOnlyScreenModel();
}

struct RemoteCall {
  pc::TestMachine machine;
  pc::TestSerial serial;
  explicit RemoteCall(bool realMachine = false) {
    lineState.localMode = false;
    termState.remoteMode = true;
    termState.quietLocal = false;
    pc::setPortTrace(nullptr);  // no record of every access
    if (realMachine) {
      pc::setTestMode(false);
      pc::setIdlePolicy(nullptr);
      pc::setClock(nullptr);
      useRealConsole();
    }
    installLineLostExit();
    serialOpen();
  }
  ~RemoteCall() {
    serialClose();
    pc::setTestMode(true);
    pc::setIdlePolicy(&pc::steppedPacing());
    pc::redirectConsole(1, 0);
    pc::setupConsoleOutput();
  }
};

// One line of the viewer: doorWrite of 80 characters with a line end, to the
// caller and the local screen.
void doorWriteLines(benchmark::State& state, bool real) {
  RemoteCall call(real);
  std::string line = sampleLine();
  for (auto _ : state) {
    doorWrite(line, true);
    if (call.serial.line(1).sent().size() > (1u << 20)) {
      call.machine.clearConsole();
      call.serial.line(1).takeSent();
    }
  }
  state.SetBytesProcessed(state.iterations() * 82);
}
void BM_Test_DoorWriteLine(benchmark::State& state) { doorWriteLines(state, false); }
BENCHMARK(BM_Test_DoorWriteLine);

// Reference: the line and CR LF copied once to each of two buffers.
void BM_Ref_LineToTwoBuffers(benchmark::State& state) {
  std::string line = sampleLine();
  std::string a, b;
  a.reserve(1 << 21);
  b.reserve(1 << 21);
  for (auto _ : state) {
    a.append(line).append("\r\n");
    b.append(line).append("\r\n");
    if (a.size() > (1u << 20)) {
      a.clear();
      b.clear();
    }
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * 82);
}
BENCHMARK(BM_Ref_LineToTwoBuffers);

// One byte to the caller through the polled transmitter.
void serialSends(benchmark::State& state, bool real) {
  RemoteCall call(real);
  for (auto _ : state) {
    serialSend('x');
    if (call.serial.line(1).sent().size() > (1u << 20)) call.serial.line(1).takeSent();
  }
  state.SetBytesProcessed(state.iterations());
}
void BM_Test_SerialSend(benchmark::State& state) { serialSends(state, false); }
BENCHMARK(BM_Test_SerialSend);

// Reference: a byte appended to a queue that is emptied now and then.
void BM_Ref_ByteToQueue(benchmark::State& state) {
  std::string q;
  q.reserve(1 << 16);
  for (auto _ : state) {
    q.push_back('x');
    if (q.size() >= (1u << 16)) q.clear();
    benchmark::DoNotOptimize(q.data());
  }
  state.SetBytesProcessed(state.iterations());
}
BENCHMARK(BM_Ref_ByteToQueue);

// 82 bytes to the local screen.
void consoleLines(benchmark::State& state, bool real) {
  pc::TestMachine machine;
  if (real) {
    pc::setTestMode(false);
    useRealConsole();
  }
  std::string line = sampleLine() + "\r\n";
  for (auto _ : state) {
    stdoutWrite(line.data(), line.size());
    stdoutFlush();
    if (machine.console().size() > (1u << 20)) machine.clearConsole();
  }
  if (real) {
    pc::setTestMode(true);
    pc::redirectConsole(1, 0);
    pc::setupConsoleOutput();
  }
  state.SetBytesProcessed(state.iterations() * 82);
}
void BM_Test_ConsoleWriteLine(benchmark::State& state) { consoleLines(state, false); }
BENCHMARK(BM_Test_ConsoleWriteLine);

// The sysop's terminal translation of a coloured line with frame
// characters: the allowlist read by the escape scanner, and the glyphs.
void consoleTranslations(benchmark::State& state, bool utf8) {
  pc::ConsoleTranslator t(true, utf8);
  std::string line = "\x1b[00;01;37m\xba " + sampleLine().substr(0, 66) + " \xb3\xb0\r\n";
  std::string out;
  for (auto _ : state) {
    out.clear();
    t.translate(reinterpret_cast<const unsigned char*>(line.data()), line.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
void BM_ConsoleTranslateUtf8(benchmark::State& state) { consoleTranslations(state, true); }
BENCHMARK(BM_ConsoleTranslateUtf8);
void BM_ConsoleTranslateCLocale(benchmark::State& state) { consoleTranslations(state, false); }
BENCHMARK(BM_ConsoleTranslateCLocale);

// Reference: the line gathered into 64 KiB that is written to /dev/null.
void BM_Ref_ConsoleLine(benchmark::State& state) {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::string line = sampleLine() + "\r\n";
  std::string q;
  q.reserve(1 << 16);
  for (auto _ : state) {
    q.append(line);
    if (q.size() >= (1u << 16)) {
      if (::write(fd, q.data(), q.size()) < 0) break;
      q.clear();
    }
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * 82);
}
BENCHMARK(BM_Ref_ConsoleLine);

// A file of 80-character CR LF lines, made once.
const char* textFilePath() {
  static std::string path = [] {
    std::string p = "/tmp/quelmar-inproc-" + std::to_string(::getpid()) + ".txt";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::string line = sampleLine() + "\r\n";
    for (int i = 0; i < 50000; ++i) std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    return p;
  }();
  return path.c_str();
}

// One line from a DOS text file.
void BM_TextFileReadLine(benchmark::State& state) {
  pc::TestMachine machine;
  TextFile f;
  f.openHost(textFilePath());
  ShortString<80> line;
  for (auto _ : state) {
    if (f.eof()) {
      f.close();
      f.openHost(textFilePath());
    }
    f.readLine(line);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(state.iterations() * 82);
}
BENCHMARK(BM_TextFileReadLine);

// Reference: the same lines through stdio's buffered reader.
void BM_Ref_FgetsLine(benchmark::State& state) {
  std::FILE* f = std::fopen(textFilePath(), "rb");
  char buf[256];
  for (auto _ : state) {
    if (!std::fgets(buf, sizeof buf, f)) {
      std::rewind(f);
      std::fgets(buf, sizeof buf, f);
    }
    benchmark::DoNotOptimize(buf);
  }
  std::fclose(f);
  state.SetBytesProcessed(state.iterations() * 82);
}
BENCHMARK(BM_Ref_FgetsLine);

// The timer tick count on the test machine, read on every pass of every wait.
// A fixed count of readings: the test machine steps its clock a tick every
// few of them and gives up after a fake day (about 50 million readings).
void BM_Test_BiosTicks(benchmark::State& state) {
  pc::TestMachine machine;
  for (auto _ : state) benchmark::DoNotOptimize(biosTicks());
}
BENCHMARK(BM_Test_BiosTicks)->Iterations(10000000);

// Reference for a cached reading: a value reused for 16 readings, then the
// coarse monotonic clock looked at, as the machine's host clock does.
void BM_Ref_CachedClock(benchmark::State& state) {
  int calls = 0;
  int64_t cached = 0;
  for (auto _ : state) {
    if (++calls >= 16) {
      calls = 0;
      timespec ts;
      clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
      cached = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    benchmark::DoNotOptimize(cached);
  }
}
BENCHMARK(BM_Ref_CachedClock);

// Reference for a fresh reading: the monotonic clock.
void BM_Ref_MonotonicClock(benchmark::State& state) {
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_Ref_MonotonicClock);

// ---- As the built program runs (last: see the top) -----------------------------

// The host's local time as the machine's services read it (cached).
void BM_Real_HostLocalClock(benchmark::State& state) {
  pc::setClock(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(pc::localMicros());
}
BENCHMARK(BM_Real_HostLocalClock);

void BM_Real_SerialSend(benchmark::State& state) { serialSends(state, true); }
BENCHMARK(BM_Real_SerialSend);

void BM_Real_ConsoleWriteLine(benchmark::State& state) { consoleLines(state, true); }
BENCHMARK(BM_Real_ConsoleWriteLine);

void BM_Real_DoorWriteLine(benchmark::State& state) { doorWriteLines(state, true); }
BENCHMARK(BM_Real_DoorWriteLine);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(textFilePath());
  return 0;
}
