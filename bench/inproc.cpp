// In-process figures: the door's per-line and per-byte paths on the bench
// machine (captured console, in-memory line, fake clock), each beside a
// reference that does the least work the same job needs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <time.h>
#include <unistd.h>

#include "door/doorstate.h"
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
    }
    installLineLostExit();
    serialOpen();
  }
  ~RemoteCall() {
    serialClose();
    pc::setTestMode(true);
    pc::setIdlePolicy(&pc::steppedPacing());
  }
};

// One line of the viewer: doorWrite of 80 characters with a line end, to the
// caller and the local screen.
void BM_DoorWriteLine(benchmark::State& state) {
  RemoteCall call(state.range(0) != 0);
  std::string line = sampleLine();
  for (auto _ : state) {
    doorWrite(line, true);
    if (call.machine.console().size() > (1u << 20)) {
      call.machine.clearConsole();
      call.serial.line(1).takeSent();
    }
  }
  state.SetBytesProcessed(state.iterations() * 82);
}
BENCHMARK(BM_DoorWriteLine)->ArgName("real")->Arg(0)->Arg(1);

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
void BM_SerialSend(benchmark::State& state) {
  RemoteCall call(state.range(0) != 0);
  for (auto _ : state) {
    serialSend('x');
    if (call.serial.line(1).transmitQueued() > 0 && call.serial.line(1).sent().size() > (1u << 20))
      call.serial.line(1).takeSent();
  }
  state.SetBytesProcessed(state.iterations());
}
BENCHMARK(BM_SerialSend)->ArgName("real")->Arg(0)->Arg(1);

// 82 bytes to the local screen (screen model included).
void BM_ConsoleWriteLine(benchmark::State& state) {
  pc::TestMachine machine;
  std::string line = sampleLine() + "\r\n";
  for (auto _ : state) {
    stdoutWrite(line.data(), line.size());
    stdoutFlush();
    if (machine.console().size() > (1u << 20)) machine.clearConsole();
  }
  state.SetBytesProcessed(state.iterations() * 82);
}
BENCHMARK(BM_ConsoleWriteLine);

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
void BM_BiosTicks(benchmark::State& state) {
  pc::TestMachine machine;
  for (auto _ : state) benchmark::DoNotOptimize(biosTicks());
}
BENCHMARK(BM_BiosTicks);

// The host's local time, which the real machine reads for every tick count.
void BM_HostLocalClock(benchmark::State& state) {
  pc::setClock(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(pc::localMicros());
}
BENCHMARK(BM_HostLocalClock);

// Reference: the monotonic clock alone.
void BM_Ref_MonotonicClock(benchmark::State& state) {
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_Ref_MonotonicClock);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(textFilePath());
  return 0;
}
