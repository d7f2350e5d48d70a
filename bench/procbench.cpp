// Whole-process benchmark of the door: runs the built program the way a
// board does (a drop file naming COM1, the caller's line on an inherited
// loopback socket, the local console on a pty that is drained) and measures
// each figure beside its floors, reference programs run the same way in the
// same run; each goal is printed as a ratio or difference with "met" or
// "missed". Throughput runs with the console on the drained pty and on
// /dev/null.
//
//   procbench --door PATH --ref PATH
//             [--only idle,many,throughput,latency,memory,wirings,keys]
//             [--doors N] [--idle-seconds S] [--idle-windows N] [--idle-window-seconds S]
//             [--mb N] [--big-mb N] [--keys N] [--work DIR] [--unix]
//
// CPU comes from /proc/PID/schedstat (time on a CPU, in nanoseconds), wake-ups
// from the voluntary and involuntary context switches in /proc/PID/status,
// memory from VmRSS/VmHWM there and Pss from /proc/PID/smaps_rollup.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/door.h"
#include "harness/process.h"
#include "harness/screen.h"

namespace {

// ---- Settings ------------------------------------------------------------------

struct Settings {
  std::string door, ref, work = "/tmp";
  std::vector<std::string> only;
  int doors = 200;
  double idleSeconds = 10;
  int idleWindows = 3;               // windows of the one door's idle CPU
  double idleWindowSeconds = 60;
  int mb = 20;
  int bigMb = 1000;
  int keys = 1000;
  int repeat = 3;         // throughput pairs, door and reference taking turns; medians shown
  bool unixLine = false;  // a socketpair instead of TCP on loopback
};
Settings opt;

bool wanted(const std::string& name) {
  return opt.only.empty() || std::find(opt.only.begin(), opt.only.end(), name) != opt.only.end();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "procbench: %s\n", what.c_str());
  std::exit(1);
}

int64_t nowNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- /proc -----------------------------------------------------------------------

struct ProcSample {
  uint64_t cpuNs = 0;     // time on a CPU
  uint64_t switches = 0;  // voluntary + involuntary context switches
  uint64_t rssKiB = 0, hwmKiB = 0, pssKiB = 0;
  uint64_t userTicks = 0, systemTicks = 0;  // clock ticks, from /proc/PID/stat
};

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

uint64_t field(const std::string& text, const char* name) {
  size_t p = text.find(name);
  if (p == std::string::npos) return 0;
  return std::strtoull(text.c_str() + p + std::strlen(name), nullptr, 10);
}

ProcSample sample(pid_t pid, bool withPss = false) {
  ProcSample s;
  std::string base = "/proc/" + std::to_string(pid);
  s.cpuNs = std::strtoull(slurp(base + "/schedstat").c_str(), nullptr, 10);
  std::string st = slurp(base + "/status");
  s.switches = field(st, "voluntary_ctxt_switches:") + field(st, "nonvoluntary_ctxt_switches:");
  s.rssKiB = field(st, "VmRSS:");
  s.hwmKiB = field(st, "VmHWM:");
  if (withPss) s.pssKiB = field(slurp(base + "/smaps_rollup"), "Pss:");
  std::string stat = slurp(base + "/stat");
  size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream in(stat.substr(close + 2));
    std::string f;
    for (int i = 3; i <= 15 && in >> f; ++i) {
      if (i == 14) s.userTicks = std::strtoull(f.c_str(), nullptr, 10);
      if (i == 15) s.systemTicks = std::strtoull(f.c_str(), nullptr, 10);
    }
  }
  return s;
}

// ---- Streams and processes ----------------------------------------------------------

// The children run under the test harness's driver (harness/door.h): this
// is a view of one of a child's two byte streams, with the total received,
// the time of the last byte and a mark that a search starts from. The
// driver's copy is cut back as it grows, so a long listing costs little
// memory here.
struct Child;
struct Stream {
  Child* owner = nullptr;
  bool isLine = false;
  bool closed = false;
  uint64_t total = 0;
  int64_t lastByteNs = 0;
  size_t markAt = 0;    // offset in the driver's copy where the window begins
  size_t searched = 0;  // offset up to which the window was searched

  const std::string& got() const;
  std::string_view win() const { return std::string_view(got()).substr(std::min(markAt, got().size())); }
  void mark() { markAt = searched = got().size(); }
  // Moves the mark on by n bytes of the window.
  void markOn(size_t n) { markAt = searched = std::min(markAt + n, got().size()); }
  bool has(std::string_view needle) {
    const std::string& g = got();
    size_t from = std::max(markAt, searched > needle.size() ? searched - needle.size() : 0);
    searched = g.size();
    return g.find(needle, from) != std::string::npos;
  }
  void moved(size_t cut) {
    markAt = markAt > cut ? markAt - cut : 0;
    searched = searched > cut ? searched - cut : 0;
  }
};

struct Child {
  std::unique_ptr<harness::Door> door;
  Stream console, line;
  int callerFd = -1;  // the harness's end of a TCP line (the driver owns it)
  size_t seenLine = 0, seenConsole = 0;

  Child() {
    console.owner = line.owner = this;
    line.isLine = true;
  }
  void kill() { door.reset(); }
  pid_t pid() const { return door->pid(); }
  std::vector<Stream*> streams() { return {&console, &line}; }

  // Waits up to ms for bytes and takes what came; returns the bytes read.
  size_t pump(int ms, size_t callerLimit = SIZE_MAX) {
    size_t got = door->pumpOnce(ms, callerLimit == SIZE_MAX ? SIZE_MAX : seenLine + callerLimit);
    int64_t now = nowNs();
    auto note = [now](Stream& st, size_t& seen, size_t size, bool ended) {
      if (size > seen) {
        st.total += size - seen;
        st.lastByteNs = now;
      }
      seen = size;
      st.closed = ended;
    };
    note(line, seenLine, door->caller().size(), door->callerEnded());
    note(console, seenConsole, door->console().size(), door->consoleEnded());
    if (seenLine + seenConsole > (size_t{4} << 20)) {
      auto [cutLine, cutConsole] = door->forgetReceived(65536);
      line.moved(cutLine);
      console.moved(cutConsole);
      seenLine -= cutLine;
      seenConsole -= cutConsole;
    }
    return got;
  }
  void send(std::string_view bytes) {
    if (door->tryCaller(bytes) != bytes.size()) fail("send to the line failed");
  }
  // Waits until the stream shows needle (since its last mark).
  bool waitFor(Stream& s, std::string_view needle, int timeoutMs) {
    int64_t deadline = nowNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
      if (s.has(needle)) return true;
      if (s.closed || nowNs() > deadline) return false;
      pump(20);
    }
  }
  void expect(Stream& s, std::string_view needle, int timeoutMs, const char* what) {
    if (waitFor(s, needle, timeoutMs)) return;
    std::fprintf(stderr, "procbench: line so far: [%s]\nconsole so far: [%s]\n", harness::tail(line.win()).c_str(),
                 harness::tail(console.win()).c_str());
    fail(std::string("no ") + what + " within " + std::to_string(timeoutMs) + " ms");
  }
  // The exit status (harness/process.h).
  int wait(int timeoutMs) { return door->wait(timeoutMs); }
};

const std::string& Stream::got() const { return isLine ? owner->door->caller() : owner->door->console(); }

// Reads what is ready on the streams, waiting up to ms for the first data:
// on one child, as its bytes come; on many, in turns. Returns the bytes read.
size_t pumpStreams(const std::vector<Stream*>& ss, int ms) {
  std::vector<Child*> children;
  for (Stream* s : ss)
    if (std::find(children.begin(), children.end(), s->owner) == children.end()) children.push_back(s->owner);
  if (children.size() == 1) return children[0]->pump(ms);
  size_t got = 0;
  for (Child* c : children) got += c->pump(0);
  if (ms > 0) sleepMs(std::min(ms, 50));
  return got;
}

// How a child's line is wired: the options after "fd:3" (",telnet"), a pty
// line instead, the caller's receive buffer, a fake clock.
struct Wiring {
  std::string options;
  bool pty = false;
  int receiveBuffer = 0;
  std::string fakeTime;
};
Wiring wired(const char* options, bool pty = false) {
  Wiring w;
  w.options = options;
  w.pty = pty;
  return w;
}

// Starts argv with its console on a new pty (in consoleMode when given)
// and fd 3 on a line whose other end the harness keeps: TCP on loopback,
// or a socketpair; or with a pty line.
std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::vector<std::string>& extraEnv, const termios* consoleMode = nullptr,
                             const Wiring& w = {}) {
  auto ch = std::make_unique<Child>();
  harness::DoorOptions o;
  o.command = argv;
  o.cwd = cwd;
  o.env = extraEnv;
  o.consoleMode = consoleMode;
  o.fakeTime = w.fakeTime;
  if (w.pty) {
    o.line = harness::LineKind::Pty;
  } else if (opt.unixLine) {
    o.line = harness::LineKind::Socket;
    o.com1 = "fd:3" + w.options;
  } else {
    int lp[2];
    harness::loopbackPair(lp);
    if (w.receiveBuffer > 0) ::setsockopt(lp[0], SOL_SOCKET, SO_RCVBUF, &w.receiveBuffer, sizeof w.receiveBuffer);
    o.line = harness::LineKind::Inherited;
    o.lineTestFd = lp[0];
    o.lineFd = lp[1];
    o.com1 = "fd:3" + w.options;
    ch->callerFd = lp[0];
  }
  ch->door = std::make_unique<harness::Door>(o);
  return ch;
}

// ---- The door's files -------------------------------------------------------------

struct DoorDir {
  std::string path;
  explicit DoorDir(const std::string& textFile) {
    std::string tmpl = opt.work + "/quelmar-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) fail("mkdtemp in " + opt.work);
    path = tmpl;
    write("DOOR.SYS", "Bench Caller\r\n1\r\nx\r\n90\r\n");
    write("SHORT.TXT", "One short line.\r\n");
    write("MENU.CFG",
          "The Bench BBS\r\nPerformance\r\nThe file under test\r\n" + textFile + "\r\nA short file\r\nSHORT.TXT\r\n");
  }
  ~DoorDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path + "/" + name, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
};

const char* const ColourQuestion = "Do you want color? [Y/N] ";
const char* const SelectPrompt = "SELECT: \x1b[00;01;37m";
const char* const MoreEnd = " to continue?";
const char* const EndPrompt = "END: <Any KEY To Continue>";

// Where the child's standard output goes: the drained pty, or /dev/null
// (the keyboard stays on the pty either way).
enum class ConsoleKind { Pty, Null };
const char* consoleName(ConsoleKind k) { return k == ConsoleKind::Pty ? "console a drained pty" : "console /dev/null"; }

// argv as it is, or run with its standard output on /dev/null (through a
// shell that execs it, so the pid measured is the program's own).
std::vector<std::string> withConsole(std::vector<std::string> argv, ConsoleKind k) {
  if (k == ConsoleKind::Pty) return argv;
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null"});
  return argv;
}

std::unique_ptr<Child> startDoor(const DoorDir& dir, ConsoleKind k = ConsoleKind::Pty, const Wiring& w = {}) {
  return spawn(withConsole({opt.door, "/D", "/J:MENU.CFG"}, k), dir.path, {}, nullptr, w);
}

// Colour question answered, the menu drawn, the door waiting for a key.
void toMenu(Child& d, ConsoleKind k = ConsoleKind::Pty) {
  d.expect(d.line, ColourQuestion, 10000, "colour question");
  d.line.mark();
  d.console.mark();
  d.send("Y");
  d.expect(d.line, SelectPrompt, 10000, "menu");
  if (k == ConsoleKind::Pty) d.expect(d.console, SelectPrompt, 10000, "menu on the console");
  d.line.mark();
  d.console.mark();
}

void quit(Child& d) {
  d.send("Q");
  int rc = d.wait(10000);
  if (rc != 0) std::fprintf(stderr, "procbench: the door ended with %d\n", rc);
}

// Lines of 80 printable characters and CR LF, mb * 10^6 bytes or a little more.
void makeTextFile(const std::string& path, int64_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail("cannot write " + path);
  std::vector<char> block(82 * 4096);
  int64_t lines = (bytes + 81) / 82;
  int64_t n = 0;
  while (n < lines) {
    size_t k = 0;
    for (; k < 4096 && n < lines; ++k, ++n) {
      char* l = block.data() + k * 82;
      int len = std::snprintf(l, 81, "%09" PRId64 " ", n);
      for (int i = len; i < 80; ++i) l[i] = static_cast<char>(' ' + 1 + (n + i) % 94);
      l[80] = '\r';
      l[81] = '\n';
    }
    if (std::fwrite(block.data(), 82, k, f) != k) fail("write " + path);
  }
  std::fclose(f);
}

bool diskHas(const std::string& dir, int64_t bytes) {
  struct statvfs v;
  if (::statvfs(dir.c_str(), &v) != 0) return false;
  return int64_t(v.f_bavail) * int64_t(v.f_frsize) > bytes + (int64_t(2) << 30);
}

// ---- Report ----------------------------------------------------------------------------

// One figure: the door's value, its floor's, the ratio or difference the
// goal is set on, the goal, and whether this run met it ("-" when the row
// is for scale only).
struct Row {
  std::string figure, door, floor, ratio, goal, verdict;
};
std::vector<Row> rows;
int goalsMet = 0, goalsMissed = 0;

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

void addRow(const std::string& figure, const std::string& door, const std::string& floor, const std::string& ratio,
            const std::string& goal, int met /* 1 met, 0 missed, -1 no goal */) {
  std::string verdict = met < 0 ? "-" : met ? "met" : "missed";
  if (met == 1) ++goalsMet;
  if (met == 0) ++goalsMissed;
  rows.push_back({figure, door, floor, ratio, goal, verdict});
  std::printf("  %-52s door %-12s floor %-12s %-10s goal %-16s %s\n", figure.c_str(), door.c_str(), floor.c_str(),
              ratio.c_str(), goal.c_str(), verdict.c_str());
  std::fflush(stdout);
}

void printTable() {
  std::printf("\n| Figure | Door | Floor | Door/floor | Goal | |\n|---|---|---|---|---|---|\n");
  for (auto& r : rows)
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.door.c_str(), r.floor.c_str(), r.ratio.c_str(),
                r.goal.c_str(), r.verdict.c_str());
  std::printf("\nGoals met: %d, missed: %d\n", goalsMet, goalsMissed);
}

// A ratio as "0.42x".
std::string times(double door, double floor) { return floor > 0 ? fmt("%.2fx", door / floor) : "-"; }

// ---- 1. Idle ------------------------------------------------------------------------------

struct IdleResult {
  double cpuPercent = 0, wakeupsPerSecond = 0;
  double rssMiB = 0, pssMiB = 0, pssMeanMiB = 0;
};

// Measures the children together for the idle time, draining them.
IdleResult measureIdle(std::vector<std::unique_ptr<Child>>& cs) {
  std::vector<Stream*> all;
  for (auto& c : cs)
    for (Stream* s : c->streams()) all.push_back(s);
  std::vector<ProcSample> before;
  for (auto& c : cs) before.push_back(sample(c->pid()));
  int64_t t0 = nowNs();
  int64_t end = t0 + int64_t(opt.idleSeconds * 1e9);
  size_t stray = 0;
  while (nowNs() < end) stray += pumpStreams(all, static_cast<int>(std::max<int64_t>(1, (end - nowNs()) / 1000000)));
  double secs = (nowNs() - t0) / 1e9;
  IdleResult r;
  for (size_t i = 0; i < cs.size(); ++i) {
    ProcSample a = sample(cs[i]->pid(), true);
    r.cpuPercent += (a.cpuNs - before[i].cpuNs) / 1e9 / secs * 100;
    r.wakeupsPerSecond += (a.switches - before[i].switches) / secs;
    r.rssMiB = std::max(r.rssMiB, a.rssKiB / 1024.0);
    r.pssMiB = std::max(r.pssMiB, a.pssKiB / 1024.0);
    r.pssMeanMiB += a.pssKiB / 1024.0 / cs.size();
  }
  if (stray) std::printf("  (%zu bytes arrived while waiting)\n", stray);
  return r;
}

std::unique_ptr<Child> startReference(const char* mode, const std::vector<std::string>& more = {},
                                      const termios* consoleMode = nullptr, ConsoleKind k = ConsoleKind::Pty) {
  std::vector<std::string> argv = {opt.ref, mode};
  for (auto& m : more) argv.push_back(m);
  return spawn(withConsole(argv, k), "", {}, consoleMode);
}

// Floors for idle: a waiter that wakes at the PC's 18.2 Hz timer, and one
// that blocks until a byte comes (no CPU, no wake-ups).
void benchIdle() {
  std::printf("\n1. Idle at the menu, one door, %d windows of %.0f s\n", opt.idleWindows, opt.idleWindowSeconds);
  DoorDir dir("SHORT.TXT");
  std::vector<std::unique_ptr<Child>> door, ticking, blocking;
  ticking.push_back(startReference("idle"));
  blocking.push_back(startReference("echo"));
  // A door for each window: a door left without a key rings at 60 s and
  // ends the call at 120 s.
  std::vector<IdleResult> windows;
  for (int i = 0; i < opt.idleWindows; ++i) {
    door.clear();
    door.push_back(startDoor(dir));
    toMenu(*door[0]);
    sleepMs(1000);
    double s = opt.idleSeconds;
    opt.idleSeconds = opt.idleWindowSeconds;
    windows.push_back(measureIdle(door));
    opt.idleSeconds = s;
    quit(*door[0]);
  }
  IdleResult d = windows[0];
  std::string spread;
  for (auto& w : windows) {
    spread += (spread.empty() ? "" : " ") + fmt("%.4f%%", w.cpuPercent);
    if (w.cpuPercent > d.cpuPercent) d = w;
  }
  std::printf("  the door's idle CPU in %d windows of %.0f s: %s\n", opt.idleWindows, opt.idleWindowSeconds,
              spread.c_str());
  IdleResult t = measureIdle(ticking);
  IdleResult b = measureIdle(blocking);
  std::printf("  floors: a waiter at 18.2 Hz %.4f%% and %.1f wake-ups/s; a blocking waiter %.4f%% and %.1f/s\n",
              t.cpuPercent, t.wakeupsPerSecond, b.cpuPercent, b.wakeupsPerSecond);
  addRow("idle CPU, one door, worst of " + std::to_string(opt.idleWindows) + " windows (% of a core)",
         fmt("%.4f%%", d.cpuPercent), fmt("%.4f%%", b.cpuPercent), fmt("18.2Hz %.4f%%", t.cpuPercent),
         "at most 0.05% each", d.cpuPercent <= 0.05);
  addRow("idle wake-ups per second, one door", fmt("%.1f", d.wakeupsPerSecond), fmt("%.1f", b.wakeupsPerSecond),
         fmt("18.2Hz %.1f", t.wakeupsPerSecond), "at most 20", d.wakeupsPerSecond <= 20);
}

void benchMany() {
  std::printf("\n1b. %d doors idle at the menu together, %.0f s\n", opt.doors, opt.idleSeconds);
  DoorDir dir("SHORT.TXT");
  std::vector<std::unique_ptr<Child>> door, ref;
  for (int i = 0; i < opt.doors; ++i) door.push_back(startDoor(dir));
  for (auto& d : door) toMenu(*d);
  for (int i = 0; i < opt.doors; ++i) ref.push_back(startReference("echo"));
  sleepMs(2000);
  IdleResult d = measureIdle(door);
  IdleResult r = measureIdle(ref);
  std::string n = std::to_string(opt.doors);
  addRow("idle CPU, " + n + " doors together (% of a core)", fmt("%.3f%%", d.cpuPercent), fmt("%.3f%%", r.cpuPercent),
         "-", "-", -1);
  addRow("idle wake-ups per second per door, " + n + " doors", fmt("%.1f", d.wakeupsPerSecond / opt.doors),
         fmt("%.1f", r.wakeupsPerSecond / opt.doors), "-", "at most 20", d.wakeupsPerSecond / opt.doors <= 20);
  addRow("Pss per door, " + n + " doors (largest; mean " + fmt("%.3f", d.pssMeanMiB) + ")", fmt("%.3f MiB", d.pssMiB),
         fmt("%.3f MiB", r.pssMiB), times(d.pssMiB, r.pssMiB), "at most 0.15 MiB", d.pssMiB <= 0.15);
  addRow("VmRSS per door, " + n + " doors (largest)", fmt("%.2f MiB", d.rssMiB), fmt("%.2f MiB", r.rssMiB),
         times(d.rssMiB, r.rssMiB), "at most 2.0 MiB", d.rssMiB <= 2.0);
  std::printf("  (the C door toolkit in the run the issue quotes, not this run: 0.12 MiB Pss, 1.79 MiB VmRSS)\n");
  for (auto& x : door) x->send("Q");
  for (auto& x : door) x->wait(10000);
}

// ---- 2. Throughput and 4. memory ------------------------------------------------------

struct Flow {
  double wallS = 0, cpuS = 0;
  uint64_t callerBytes = 0, consoleBytes = 0;
  double hwmMiB = 0;
  double userShare = 0;  // of the CPU time, in user space
};

double userShare(const ProcSample& a, const ProcSample& b) {
  double u = double(b.userTicks - a.userTicks), k = double(b.systemTicks - a.systemTicks);
  return u + k > 0 ? u / (u + k) : 0;
}

termios doorConsoleMode{};
bool haveDoorConsoleMode = false;

// The door shows the file nonstop: N at the first MORE prompt, until the END
// prompt has reached the caller (and the console, when it is the pty).
Flow doorFlow(const std::string& file, ConsoleKind k, const Wiring& w = {}) {
  DoorDir dir(file);
  auto d = startDoor(dir, k, w);
  toMenu(*d, k);
  bool pty = k == ConsoleKind::Pty;
  if (pty) {
    doorConsoleMode = d->door->consoleSettings();
    haveDoorConsoleMode = true;
  }
  d->send("A");
  d->expect(d->line, MoreEnd, 10000, "MORE prompt");
  if (pty) d->expect(d->console, MoreEnd, 10000, "MORE prompt on the console");
  d->line.mark();
  d->console.mark();
  uint64_t c0 = d->line.total, k0 = d->console.total;
  ProcSample s0 = sample(d->pid());
  int64_t t0 = nowNs();
  d->send("N");
  auto all = d->streams();
  bool lineDone = false, consoleDone = !pty;
  while (!(lineDone && consoleDone)) {
    pumpStreams(all, 1000);
    lineDone = lineDone || d->line.has(EndPrompt);
    consoleDone = consoleDone || d->console.has(EndPrompt);
    if (d->line.closed || d->console.closed) fail("the door closed a stream during the listing");
    if (nowNs() - t0 > int64_t(3600) * 1000000000) fail("listing takes more than an hour");
  }
  int64_t t1 = pty ? std::max(d->line.lastByteNs, d->console.lastByteNs) : d->line.lastByteNs;
  ProcSample s1 = sample(d->pid());
  Flow f;
  f.wallS = (t1 - t0) / 1e9;
  f.cpuS = (s1.cpuNs - s0.cpuNs) / 1e9;
  f.callerBytes = d->line.total - c0;
  f.consoleBytes = d->console.total - k0;
  f.hwmMiB = s1.hwmKiB / 1024.0;
  f.userShare = userShare(s0, s1);
  d->line.mark();
  d->send(" ");
  d->expect(d->line, SelectPrompt, 10000, "menu after the listing");
  quit(*d);
  return f;
}

Flow refFlow(const std::string& file, uint64_t expect, const char* mode, ConsoleKind k) {
  auto r = startReference(mode, {file}, haveDoorConsoleMode ? &doorConsoleMode : nullptr, k);
  if (k == ConsoleKind::Null) expect = 0;
  sleepMs(100);
  ProcSample s0 = sample(r->pid());
  int64_t t0 = nowNs();
  r->send("g");
  auto all = r->streams();
  while (!r->line.closed || r->console.total < expect) {
    pumpStreams(all, 1000);
    if (r->line.closed && r->console.closed) break;
    if (nowNs() - t0 > int64_t(3600) * 1000000000) fail("reference takes more than an hour");
  }
  int64_t t1 = k == ConsoleKind::Pty ? std::max(r->line.lastByteNs, r->console.lastByteNs) : r->line.lastByteNs;
  ProcSample s1 = sample(r->pid());
  Flow f;
  f.wallS = (t1 - t0) / 1e9;
  f.cpuS = (s1.cpuNs - s0.cpuNs) / 1e9;
  f.callerBytes = r->line.total;
  f.consoleBytes = r->console.total;
  f.hwmMiB = s1.hwmKiB / 1024.0;
  f.userShare = userShare(s0, s1);
  return f;
}

// The median run by one field.
Flow median(std::vector<Flow> v, double Flow::*field) {
  std::sort(v.begin(), v.end(), [field](const Flow& a, const Flow& b) { return a.*field < b.*field; });
  return v[v.size() / 2];
}

void printFlow(const char* who, const Flow& f) {
  std::printf("    %-22s %9" PRIu64 " bytes to the caller, %9" PRIu64
              " to the console, %.3f s, %.3f s CPU (%.0f%% user)\n",
              who, f.callerBytes, f.consoleBytes, f.wallS, f.cpuS, f.userShare * 100);
}

// The door beside its two floors (one write per line, 64 KiB writes), all
// taking turns; each figure is the median of its runs, which keeps a busy
// machine's noise out of the comparison.
Flow throughputFor(const std::string& file, int64_t bytes, ConsoleKind k) {
  std::printf("  %s:\n", consoleName(k));
  std::vector<Flow> ds, ls, gs;
  for (int i = 0; i < opt.repeat; ++i) {
    ds.push_back(doorFlow(file, k));
    ls.push_back(refFlow(file, uint64_t(bytes), "copy", k));
    gs.push_back(refFlow(file, uint64_t(bytes), "copy64", k));
  }
  Flow d = median(ds, &Flow::cpuS), l = median(ls, &Flow::cpuS), g = median(gs, &Flow::cpuS);
  d.wallS = median(ds, &Flow::wallS).wallS;
  l.wallS = median(ls, &Flow::wallS).wallS;
  g.wallS = median(gs, &Flow::wallS).wallS;
  if (opt.repeat > 1) {
    std::printf("    runs (CPU s, door / per-line floor / 64 KiB floor):");
    for (int i = 0; i < opt.repeat; ++i) std::printf(" %.3f/%.3f/%.3f", ds[i].cpuS, ls[i].cpuS, gs[i].cpuS);
    std::printf("; medians below\n");
  }
  printFlow("door", d);
  printFlow("one write per line", l);
  printFlow("64 KiB writes", g);
  std::string where = k == ConsoleKind::Pty ? ", console pty" : ", console /dev/null";
  auto goal = [](double r) {
    return std::string(r <= 0.5 ? "at most 1.0x (aim 0.5x, met)" : "at most 1.0x (aim 0.5x)");
  };
  double cpuRatio = l.cpuS > 0 ? d.cpuS / l.cpuS : 99, wallRatio = l.wallS > 0 ? d.wallS / l.wallS : 99;
  addRow(std::to_string(opt.mb) + " MB nonstop: CPU (s)" + where, fmt("%.3f", d.cpuS), fmt("%.3f", l.cpuS),
         times(d.cpuS, l.cpuS), goal(cpuRatio), cpuRatio <= 1.0);
  addRow(std::to_string(opt.mb) + " MB nonstop: wall time (s)" + where, fmt("%.3f", d.wallS), fmt("%.3f", l.wallS),
         times(d.wallS, l.wallS), goal(wallRatio), wallRatio <= 1.0);
  double floorRatio = g.cpuS > 0 ? d.cpuS / g.cpuS : 99;
  bool null = k == ConsoleKind::Null;
  addRow(std::to_string(opt.mb) + " MB nonstop: CPU against 64 KiB writes (s)" + where, fmt("%.3f", d.cpuS),
         fmt("%.3f", g.cpuS), times(d.cpuS, g.cpuS),
         null ? (floorRatio <= 5 ? "at most 10x (aim 5x, met)" : "at most 10x (aim 5x)") : "-",
         null ? floorRatio <= 10 : -1);
  if (d.callerBytes < uint64_t(bytes) * 99 / 100 ||
      (k == ConsoleKind::Pty && d.consoleBytes < uint64_t(bytes) * 99 / 100))
    std::printf("    (the door delivered less than the file: the figures above do not count)\n");
  return d;
}

void benchThroughput(bool withMemory) {
  std::printf("\n2. Throughput: a %d MB file of 80-character lines, nonstop\n", opt.mb);
  std::string file = opt.work + "/quelmar-bench-" + std::to_string(opt.mb) + "mb.txt";
  int64_t bytes = int64_t(opt.mb) * 1000000;
  makeTextFile(file, bytes);
  Flow d = throughputFor(file, bytes, ConsoleKind::Pty);
  throughputFor(file, bytes, ConsoleKind::Null);

  if (withMemory) {
    std::printf("\n4. Memory with file size: %d MB against %d MB (console a drained pty)\n", opt.mb, opt.bigMb);
    std::string big = opt.work + "/quelmar-bench-" + std::to_string(opt.bigMb) + "mb.txt";
    int64_t bigBytes = int64_t(opt.bigMb) * 1000000;
    if (!diskHas(opt.work, bigBytes)) {
      std::printf("  not enough disk in %s for the %d MB file: skipped\n", opt.work.c_str(), opt.bigMb);
    } else {
      makeTextFile(big, bigBytes);
      Flow b = doorFlow(big, ConsoleKind::Pty);
      std::filesystem::remove(big);
      std::printf("  door, %d MB: %.3f s, %.3f s CPU (%.2f ms/MB)\n", opt.bigMb, b.wallS, b.cpuS,
                  b.cpuS * 1000 / (bigBytes / 1e6));
      addRow("peak VmRSS, " + std::to_string(opt.bigMb) + " MB file (against " + std::to_string(opt.mb) + " MB)",
             fmt("%.2f MiB", b.hwmMiB), fmt("%.2f MiB", d.hwmMiB), fmt("%+.2f MiB", b.hwmMiB - d.hwmMiB),
             "within 1 MiB", std::abs(b.hwmMiB - d.hwmMiB) <= 1.0);
    }
  }
  std::filesystem::remove(file);
}

// ---- 5. Wirings and 6. a key in a nonstop listing ----------------------------------------

// The listing's CPU over each wiring beside the raw one, taking turns, the
// console on /dev/null: telnet (IAC doubling), utf8 (code page 437 to
// UTF-8) and both.
void benchWirings() {
  std::printf("\n5. Wirings: the %d MB listing over each wiring, console /dev/null\n", opt.mb);
  std::string file = opt.work + "/quelmar-bench-" + std::to_string(opt.mb) + "mb.txt";
  makeTextFile(file, int64_t(opt.mb) * 1000000);
  const char* names[] = {"", ",telnet", ",utf8", ",telnet,utf8"};
  std::vector<Flow> runs[4];
  for (int i = 0; i < opt.repeat; ++i)
    for (int w = 0; w < 4; ++w) runs[w].push_back(doorFlow(file, ConsoleKind::Null, wired(names[w])));
  double raw = median(runs[0], &Flow::cpuS).cpuS;
  std::printf("    raw fd:3 %.3f s CPU (median of %d)\n", raw, opt.repeat);
  for (int w = 1; w < 4; ++w) {
    double c = median(runs[w], &Flow::cpuS).cpuS;
    addRow(std::string("listing CPU, fd:3") + names[w] + " against raw fd:3 (s)", fmt("%.3f", c), fmt("%.3f", raw),
           times(c, raw), "at most 1.2x", raw > 0 && c / raw <= 1.2);
  }
  std::filesystem::remove(file);
}

// Bytes the caller gets after its key until the menu's clear: N at the
// first MORE, the key after the first megabyte, the caller reading as fast
// as it can or 4 KiB every 20 ms through an 8 KiB receive buffer.
size_t bytesAfterKey(const std::string& file, const Wiring& w, bool slow) {
  DoorDir dir(file);
  auto d = startDoor(dir, ConsoleKind::Null, w);
  toMenu(*d, ConsoleKind::Null);
  d->send("A");
  d->expect(d->line, MoreEnd, 10000, "MORE prompt");
  d->line.mark();
  uint64_t start = d->line.total;
  d->send("N");
  auto read = [&] {
    if (!slow) {
      d->pump(5);
      return;
    }
    int64_t t = nowNs();
    d->pump(0, 4096);
    int64_t left = 20 - (nowNs() - t) / 1000000;
    if (left > 0) sleepMs(static_cast<int>(left));
  };
  int64_t deadline = nowNs() + int64_t(120) * 1000000000;
  while (d->line.total - start < 1000000 && nowNs() < deadline) read();
  d->line.mark();
  uint64_t atKey = d->line.total;
  d->send("x");
  while (!d->line.has("\x1b[2J") && nowNs() < deadline) read();
  std::string_view win = d->line.win();
  size_t clear = win.find("\x1b[2J");
  if (clear == std::string_view::npos) fail("no menu after the key");
  size_t after = static_cast<size_t>(d->line.total - atKey) - (win.size() - clear);
  d->line.markOn(clear);
  d->expect(d->line, SelectPrompt, 10000, "menu after the key");
  quit(*d);
  return after;
}

// The last line of the listing in a stream (its number), or -1.
int64_t lastListed(std::string_view s) {
  for (size_t end = s.size(); end > 0;) {
    size_t at = s.rfind("\r\n", end - 1);
    size_t start = at == std::string_view::npos ? 0 : at + 2;
    if (end - start >= 10 && s[start + 9] == ' ' && s.substr(start, 9).find_first_not_of("0123456789") == std::string_view::npos)
      return std::strtoll(std::string(s.substr(start, 9)).c_str(), nullptr, 10);
    if (at == std::string_view::npos || at == 0) break;
    end = at;
  }
  return -1;
}

// The caller stops reading in the listing; a minute of a fast clock later
// the door gives up. What the caller's socket holds then counts as got.
int64_t consoleAheadAtStall(const std::string& file) {
  if (harness::faketimeLibrary().empty()) return -1;
  DoorDir dir(file);
  Wiring w;
  w.fakeTime = "@2026-06-01 10:00:00 x40";
  auto d = startDoor(dir, ConsoleKind::Pty, w);
  toMenu(*d);
  d->send("A");
  d->expect(d->line, MoreEnd, 10000, "MORE prompt");
  d->line.mark();
  uint64_t start = d->line.total;
  d->send("N");
  while (d->line.total - start < 256 * 1024) d->pump(5);
  d->door->stopReadingCaller();
  d->wait(30000);
  d->pump(0);
  int held = 0;
  if (::ioctl(d->callerFd, FIONREAD, &held) != 0) held = 0;
  std::string got(d->line.win());
  std::string rest(static_cast<size_t>(held), '\0');
  ssize_t n = ::recv(d->callerFd, rest.data(), rest.size(), MSG_DONTWAIT);
  if (n > 0) got.append(rest.data(), static_cast<size_t>(n));
  int64_t onConsole = lastListed(d->console.win()), toCaller = lastListed(got);
  return (onConsole - toCaller) * 82;
}

void benchKeys() {
  std::printf("\n6. A key in a nonstop listing: bytes the caller gets after it until the menu's clear\n");
  std::string file = opt.work + "/quelmar-bench-keys.txt";
  makeTextFile(file, 20000000);
  struct Case {
    const char* name;
    Wiring w;
  } cases[] = {{"fd:3", wired("")},
               {"fd:3,telnet", wired(",telnet")},
               {"fd:3,utf8", wired(",utf8")},
               {"a pty line", wired("", true)}};
  for (const Case& c : cases) {
    size_t fast = bytesAfterKey(file, c.w, false);
    addRow(std::string("after a key, ") + c.name + ", caller reading at full speed (bytes)", std::to_string(fast), "-",
           "-", "at most 16384", fast <= 16384);
    Wiring slow = c.w;
    slow.receiveBuffer = 8192;
    size_t s = bytesAfterKey(file, slow, true);
    addRow(std::string("after a key, ") + c.name + ", caller reading 4 KiB / 20 ms (bytes)", std::to_string(s), "-",
           "-", "at most 32768", s <= 32768);
  }
  int64_t ahead = consoleAheadAtStall(file);
  if (ahead < 0) std::printf("  (libfaketime is not installed: the transmit-stall figure is left out)\n");
  else
    addRow("console ahead of the caller at the transmit-stall exit (bytes)", std::to_string(ahead), "-", "-",
           "at most 16384", ahead <= 16384);
  std::filesystem::remove(file);
}

// ---- 3. Latency --------------------------------------------------------------------------

struct Latency {
  double medianUs = 0, p99Us = 0, maxUs = 0;
};

Latency summarize(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  Latency l;
  if (us.empty()) return l;
  l.medianUs = us[us.size() / 2];
  l.p99Us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  l.maxUs = us.back();
  return l;
}

// Time from sending c until the line shows c.
double keyToEcho(Child& c, char key) {
  c.line.mark();
  int64_t t0 = nowNs();
  c.send(std::string_view(&key, 1));
  std::vector<Stream*> only = {&c.line};
  while (!c.line.has(std::string_view(&key, 1))) {
    if (c.line.closed) fail("line closed while waiting for an echo");
    if (nowNs() - t0 > 5000000000) fail("no echo within 5 s");
    pumpStreams(only, 100);
  }
  int64_t t1 = c.line.lastByteNs;
  // The console gets its copy too; keep it drained.
  pumpStreams({&c.console}, 0);
  return (t1 - t0) / 1e3;
}

// The door and the floor (a blocking waiter that echoes each byte at once)
// take turns key by key, so both see the same machine.
void benchLatency() {
  std::printf("\n3. Latency: a caller's key to its echo at the menu, %d keys 1-10 ms apart\n", opt.keys);
  DoorDir dir("SHORT.TXT");
  auto d = startDoor(dir);
  toMenu(*d);
  auto r = startReference("echo");
  sleepMs(100);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pause(1, 10);  // ms: a door busy-polling, or asleep in poll
  std::vector<double> doorUs, refUs, answerUs;
  bool debug = std::getenv("PROCBENCH_DEBUG") != nullptr;
  ProcSample d0 = sample(d->pid()), r0 = sample(r->pid());
  for (int i = 0; i < opt.keys; ++i) {
    int ms = pause(rng);
    sleepMs(ms);
    int64_t t0 = nowNs();
    doorUs.push_back(keyToEcho(*d, 'B'));  // B: the short file
    d->expect(d->line, EndPrompt, 5000, "END prompt");
    answerUs.push_back((d->line.lastByteNs - t0) / 1e3);
    if (debug)
      std::fprintf(stderr, "key %d after %d ms: echo %.0f us, file %.0f us\n", i, ms, doorUs.back(), answerUs.back());
    sleepMs(ms);
    refUs.push_back(keyToEcho(*r, 'B'));
    d->line.mark();
    d->send(" ");
    d->expect(d->line, SelectPrompt, 5000, "menu");
  }
  ProcSample d1 = sample(d->pid()), r1 = sample(r->pid());
  std::printf("  CPU per key: door %.1f us (echo, the short file, the menu again), floor %.1f us (the echo)\n",
              (d1.cpuNs - d0.cpuNs) / 1e3 / opt.keys, (r1.cpuNs - r0.cpuNs) / 1e3 / opt.keys);
  quit(*d);
  Latency dl = summarize(doorUs), rl = summarize(refUs), al = summarize(answerUs);
  addRow("key to echo, median (us)", fmt("%.0f", dl.medianUs), fmt("%.0f", rl.medianUs),
         fmt("%+.0f us", dl.medianUs - rl.medianUs), "floor + 15 us", dl.medianUs <= rl.medianUs + 15);
  addRow("key to echo, p99 (us)", fmt("%.0f", dl.p99Us), fmt("%.0f", rl.p99Us), fmt("%+.0f us", dl.p99Us - rl.p99Us),
         "floor + 100 us", dl.p99Us <= rl.p99Us + 100);
  std::printf("  (the C door toolkit in the run the issue quotes, not this run: echo median 2-20 us over the floor)\n");
  addRow("key to echo, worst (us)", fmt("%.0f", dl.maxUs), fmt("%.0f", rl.maxUs), "-", "-", -1);
  addRow("key to the whole short file, median / p99 (us)", fmt("%.0f", al.medianUs) + " / " + fmt("%.0f", al.p99Us),
         "-", "-", "-", -1);
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> v;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) v.push_back(item);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--door") opt.door = next();
    else if (a == "--ref") opt.ref = next();
    else if (a == "--only") opt.only = split(next());
    else if (a == "--doors") opt.doors = std::stoi(next());
    else if (a == "--idle-seconds") opt.idleSeconds = std::stod(next());
    else if (a == "--idle-windows") opt.idleWindows = std::max(1, std::stoi(next()));
    else if (a == "--idle-window-seconds") opt.idleWindowSeconds = std::stod(next());
    else if (a == "--mb") opt.mb = std::stoi(next());
    else if (a == "--big-mb") opt.bigMb = std::stoi(next());
    else if (a == "--keys") opt.keys = std::stoi(next());
    else if (a == "--repeat") opt.repeat = std::max(1, std::stoi(next()));
    else if (a == "--work") opt.work = next();
    else if (a == "--unix") opt.unixLine = true;
    else fail("unknown option " + a);
  }
  if (opt.door.empty() || opt.ref.empty()) fail("usage: procbench --door PATH --ref PATH [options]");
  opt.door = std::filesystem::absolute(opt.door).string();
  opt.ref = std::filesystem::absolute(opt.ref).string();
  opt.work = std::filesystem::absolute(opt.work).string();
  ::signal(SIGPIPE, SIG_IGN);
  std::printf("Whole-process figures (door beside the reference, same run; line: %s)\n",
              opt.unixLine ? "socketpair" : "TCP on loopback");
  if (wanted("idle")) benchIdle();
  if (wanted("many")) benchMany();
  if (wanted("throughput") || wanted("memory")) benchThroughput(wanted("memory"));
  if (wanted("latency")) benchLatency();
  if (wanted("wirings")) benchWirings();
  if (wanted("keys")) benchKeys();
  printTable();
  return 0;
}
