// quelmar --check: the menu file read by the door's own reader, each choice's
// file looked up through the door's DOS path mapping, and what would go
// wrong in a call told to the sysop before a caller finds it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/menu.h"
#include "door/doorstate.h"
#include "door/fatal.h"
#include "door/startup.h"
#include "main/sysop.h"
#include "pc/console/console_cp437.h"
#include "runtime/dosfile.h"
#include "runtime/dospath.h"
#include "runtime/halt.h"
#include "runtime/textfile.h"

namespace {

constexpr std::size_t NameWidth = 60;         // what the door keeps of a title
constexpr std::size_t DescriptionWidth = 70;  // shown of a description
constexpr std::size_t PathWidth = 80;         // kept of a path
constexpr std::size_t LongestLine = 65536;    // measured of any line
constexpr int TextLinesProbed = 50;           // lines of a text file looked at

// Text safe to print on the sysop's terminal: control characters as \xNN;
// bytes from 0x80 up as the code page 437 characters they are in a file the
// door reads, or as \xNN in a host path.
std::string printable(std::string_view text, bool cp437) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0x80 && cp437) {
      pc::appendUtf8(out, pc::cp437ToUnicode(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string shown(std::string_view cp437) { return printable(cp437, true); }
std::string shownHost(const std::string& path) { return printable(path, false); }

std::string absoluteHost(const std::string& host) {
  if (!host.empty() && host[0] == '/') return host;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return host;
  std::string dir = cwd;
  if (host == ".") return dir;
  if (host.compare(0, 2, "./") == 0) return dir + host.substr(1);
  return dir + (dir.back() == '/' ? "" : "/") + host;
}

struct Report {
  int warnings = 0;
  std::vector<char> endingChoices;

  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
    std::fputc('\n', stdout);
  }
  void warning(const std::string& text) {
    ++warnings;
    line("warning: %s", text.c_str());
  }
};

// What the door finds at a host path when it opens it as a text file.
struct FileLook {
  bool opens = false;
  bool regular = false;
  bool endless = false;
  std::string text;  // for the sysop: "readable file, 812 bytes", "missing", ...
};

constexpr std::size_t EndlessProbe = 1 << 20;  // read of a device before it counts as endless

// A device, opened as the door opens it, reads without waiting: the door
// takes what it gives at once and ends the text where a read would wait.
// Read here up to EndlessProbe bytes.
std::string deviceLook(const std::string& host, bool& endless) {
  int fd = openWithoutBlocking(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  std::size_t bytes = 0;
  char buf[4096];
  ssize_t n = 0;
  while (fd >= 0 && bytes < EndlessProbe && (n = ::read(fd, buf, sizeof buf)) > 0)
    bytes += static_cast<std::size_t>(n);
  if (fd >= 0) ::close(fd);
  endless = bytes >= EndlessProbe;
  if (endless)
    return "a device without end (as /dev/zero): the listing never ends by itself; a key stops it";
  if (bytes == 0) return "a device that reads as an empty file (as /dev/null)";
  return "a device, read as what it holds at the moment it is chosen";
}

FileLook lookAt(const std::string& host) {
  FileLook f;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    f.text = errno == ENOENT
                 ? "missing"
                 : std::string("cannot be reached (") +
                       runtimeErrorText(runtimeErrorFromErrno(errno, RuntimeError::PathNotFound)) +
                       ")";
    return f;
  }
  if (S_ISDIR(st.st_mode)) {
    f.text = "a directory, not a file";
    return f;
  }
  // Opened as the door opens it: a FIFO or a device never makes it wait.
  TextFile probe;
  if (!probe.openHost(host.c_str())) {
    f.text = std::string("cannot be opened (") + runtimeErrorText(probe.error()) + ")";
    return f;
  }
  probe.close();
  f.opens = true;
  f.regular = S_ISREG(st.st_mode);
  if (f.regular)
    f.text = "readable file, " + std::to_string(static_cast<long long>(st.st_size)) + " bytes";
  else if (S_ISFIFO(st.st_mode))
    // Not read here: what a writer put in it belongs to the door.
    f.text =
        "a FIFO: the door shows what a writer has put in it at that moment, an empty file "
        "when none has";
  else f.text = deviceLook(host, f.endless);
  return f;
}

// True when a DOS text file has a line feed inside a line: its lines end
// with LF alone.
bool hasLfOnlyLines(const std::string& host) {
  TextFile t;
  if (!t.openHost(host.c_str())) return false;
  t.setReadErrorsFatal(false);
  std::string buf(4096, '\0');
  bool found = false;
  for (int i = 0; i < TextLinesProbed && !found && !t.eof(); ++i) {
    std::size_t n = t.readLine(buf.data(), buf.size());
    found = std::string_view(buf.data(), n).find('\n') != std::string_view::npos;
  }
  t.close();
  return found;
}

const char* lfAdvice() {
  return "convert it with unix2dos, or start the door with QUELMAR_TEXT=unix";
}

constexpr const char* ErrorLogName = "QUELMAR.ERR";

// What the door's user may not do where start-up writes: the drop file a
// switch names, which the door opens for reading and writing, and the error
// log in the working directory. True when no call can start.
bool checkWhereStartUpWrites(Report& r, const std::vector<std::string>& switches) {
  bool ends = false;
  for (const std::string& sw : switches) {
    PathString path;
    if (!dropFileNamedBy(sw, path)) continue;
    std::string host = hostPath(path);
    struct stat st;
    bool exists = ::stat(host.c_str(), &st) == 0;
    // The door's own tests, in its order: the directory, then the file.
    int error = sw.size() > 2 && !pathUsable(path) ? 9 : !fileExists(path) ? 4 : 0;
    std::string finding;
    if (error)
      finding = std::string(exists ? "cannot be opened for reading and writing by this user (the "
                                     "door opens it so)"
                            : error == 9 ? "its directory cannot be written or reached"
                                         : "missing") +
                ": start-up error " + std::to_string(error);
    r.line("drop file %s -> %s: %s", shown(sw).c_str(), shownHost(absoluteHost(host)).c_str(),
           finding.empty() ? "can be read and written" : finding.c_str());
    if (!finding.empty()) {
      r.line("error: every call ends at start-up (exit 0), logged in %s", ErrorLogName);
      ends = true;
    }
  }
  if (!pathUsable(ErrorLogName))
    r.warning(std::string("the working directory ") + shownHost(absoluteHost(".")) + ": " +
              ErrorLogName +
              " cannot be written by this user: a start-up error ends with a runtime error "
              "instead of its message");
  return ends;
}

}  // namespace

int checkMenu(const char* menuPath, const std::vector<std::string>& switches) {
  // A check is not a call: nothing goes to the call log.
  ::unsetenv("QUELMAR_LOG");
  Report r;
  doorState.configPath = std::string_view(menuPath);
  std::string host = hostPath(doorState.configPath);
  FileLook menuFile = lookAt(host);
  r.line("menu file %s -> %s: %s", shown(doorState.configPath).c_str(),
         shownHost(absoluteHost(host)).c_str(), menuFile.text.c_str());
  if (!menuFile.opens) {
    r.line("error: the door cannot read the menu file: every call ends at the menu (exit 1)");
    r.line("summary: no menu; every call would end");
    return 1;
  }
  if (menuFile.endless) {
    r.line(
        "error: the menu file never ends: every call waits at the menu until a key or a hang-up");
    r.line("summary: no menu; every call would wait");
    return 1;
  }

  // The lines the door reads, at their full length, read as the door reads
  // lines; the rest are only counted.
  const std::size_t readLines = 2 + 2 * static_cast<std::size_t>(MaxMenuEntries);
  std::vector<std::string> lines;
  std::size_t lineCount = 0;
  bool unreadable = false, tooLong = false;
  {
    TextFile t;
    if (t.openHost(host.c_str())) {
      t.setReadErrorsFatal(false);
      std::string buf(LongestLine, '\0');
      while (!t.eof()) {
        std::size_t n = t.readLine(buf.data(), buf.size());
        if (++lineCount <= readLines) lines.emplace_back(buf.data(), n);
      }
      unreadable = t.readFailed();
      tooLong = t.lineTooLong();
      t.close();
    }
  }
  if (unreadable) {
    r.line("error: reading the menu file failed: the door ends the call with runtime error %d",
           RuntimeError::DiskReadError);
    r.line("summary: the menu cannot be read; every call would end");
    return 1;
  }

  if (tooLong) {
    r.line(
        "error: line %zu of the menu file runs on for over %llu bytes: every call ends at the "
        "menu (exit 1)",
        lineCount, static_cast<unsigned long long>(TextFile::LongLineBytes));
    r.line("summary: no menu; every call would end");
    return 1;
  }
  if (!readMenu()) {
    r.line("error: the door cannot read the menu file: every call ends at the menu (exit 1)");
    r.line("summary: no menu; every call would end");
    return 1;
  }
  const MenuState& m = menuState;
  auto lineAt = [&](std::size_t i) {
    return i < lines.size() ? std::string_view(lines[i]) : std::string_view();
  };

  r.line("BBS name: %s", shown(m.bbsName).c_str());
  r.line("menu title: %s", shown(m.menuTitle).c_str());
  for (const std::string& l : lines) {
    if (l.find('\n') != std::string::npos) {
      r.warning(
          std::string("the menu file's lines end with LF alone (Linux text): the door reads it as "
                      "one line; ") +
          lfAdvice());
      break;
    }
  }

  const char* titleNames[2] = {"BBS name", "menu title"};
  for (std::size_t i = 0; i < 2; ++i) {
    std::size_t len = lineAt(i).size();
    if (len > NameWidth)
      r.warning(std::string(titleNames[i]) + " is " + std::to_string(len) +
                " characters: " + std::to_string(NameWidth) + " are kept, and over " +
                std::to_string(TitleWidth) + " widen the frame");
    else if (len > static_cast<std::size_t>(TitleWidth))
      r.warning(std::string(titleNames[i]) + " is " + std::to_string(len) + " characters: over " +
                std::to_string(TitleWidth) + " widen the frame");
  }

  for (int n = 1; n <= m.entryCount; ++n) {
    const MenuEntry& e = m.entries[n];
    std::string letter(1, e.letter);
    std::size_t descLine = 2 + 2 * static_cast<std::size_t>(n - 1);
    std::string entryHost = e.path.empty() ? std::string() : hostPath(e.path);
    FileLook f;
    if (e.path.empty()) f.text = "no path";
    else f = lookAt(entryHost);
    if (e.path.empty())
      r.line("%s  \"%s\"  (no path): choosing %s ends the call (exit 1)", letter.c_str(),
             shown(e.description).c_str(), letter.c_str());
    else
      r.line("%s  \"%s\"  %s -> %s: %s%s", letter.c_str(), shown(e.description).c_str(),
             shown(e.path).c_str(), shownHost(absoluteHost(entryHost)).c_str(), f.text.c_str(),
             f.opens ? "" : (": choosing " + letter + " ends the call (exit 1)").c_str());
    if (!f.opens) r.endingChoices.push_back(e.letter);

    std::size_t descLen = lineAt(descLine).size();
    if (descLen > DescriptionWidth)
      r.warning("choice " + letter + ": the description is " + std::to_string(descLen) +
                " characters; " + std::to_string(DescriptionWidth) + " are shown");
    std::size_t pathLen = lineAt(descLine + 1).size();
    if (pathLen > PathWidth)
      r.warning("choice " + letter + ": the path is " + std::to_string(pathLen) +
                " characters; the door keeps " + std::to_string(PathWidth) + " and looks for " +
                shown(e.path));
    if (descLine + 1 == lineCount)
      r.warning("choice " + letter +
                ": the file ends after the description, so the path is missing");
    if (f.regular && hasLfOnlyLines(entryHost))
      r.warning("choice " + letter + ": " + shown(e.path) +
                " has lines that end with LF alone: they run together and are cut at 80 bytes; " +
                lfAdvice());
  }

  if (lineCount > readLines) {
    std::size_t past = (lineCount - readLines + 1) / 2;
    r.warning(std::to_string(MaxMenuEntries + past) + " pairs: the " + std::to_string(past) +
              " past the " + std::to_string(MaxMenuEntries) + "th are not read");
  }

  bool startUpEnds = checkWhereStartUpWrites(r, switches);
  std::string summary =
      std::to_string(m.entryCount) + (m.entryCount == 1 ? " choice, " : " choices, ") +
      std::to_string(r.warnings) + (r.warnings == 1 ? " warning: " : " warnings: ");
  if (r.endingChoices.empty()) {
    summary += "no choice ends a call";
  } else {
    summary +=
        std::to_string(r.endingChoices.size()) +
        (r.endingChoices.size() == 1 ? " choice ends the call (" : " choices end the call (");
    for (std::size_t i = 0; i < r.endingChoices.size(); ++i) {
      if (i) summary += ", ";
      summary += r.endingChoices[i];
    }
    summary += ")";
  }
  if (startUpEnds) summary += "; the drop file ends every call at start-up";
  r.line("summary: %s", summary.c_str());
  return r.endingChoices.empty() && !startUpEnds ? 0 : 1;
}
