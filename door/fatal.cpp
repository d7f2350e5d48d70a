/*
 * Ends the door when start-up fails: an error code and a text become a message for the local
 * screen, the error log, standard error and the call log, and then the program halts. fatalError
 * drives this and takes the wording from fatalErrorMessage, which changes only the string it is
 * handed. The two path checks at the end stand apart; the drop-file code uses them to choose which
 * error to raise.
 */
#include "door/fatal.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "door/hostidentity.h"
#include "platform/calllog.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "runtime/appendfile.h"
#include "runtime/dosfile.h"
#include "runtime/halt.h"
#include "runtime/localscreen.h"
#include "term/termstate.h"

// fatalError reads the log, program and document names here, so they have to be set before the
// first start-up check that can fail.
HostIdentity hostIdentity;

namespace {

constexpr std::size_t PathMax = 79;

// A small fixed buffer that collects one log entry, so the entry reaches
// the file with a single append.
struct EntryBuffer {
  // The longest entry fits: up to 68 bytes of time, date and code, 255 of message and 4 of line
  // ends make 327.
  char data[512];
  std::size_t size = 0;
  void add(std::string_view s) {
    // Text beyond the free space is cut, so size never passes 512.
    std::size_t n = std::min(s.size(), sizeof data - size);
    for (std::size_t i = 0; i < n; ++i) data[size + i] = s[i];
    size += n;
  }
  void addNumber(unsigned v) {
    char digits[12];
    // Twelve characters hold any 32-bit value, so the result's error is not checked. No leading
    // zeros are added: 9:05:03 is logged as 9:5:3.
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    add(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
  }
};

}  // namespace

// Returns false, with m left empty, for a code that has no message. Only some messages use text;
// it must not be a view of m, which is overwritten before text is appended.
bool fatalErrorMessage(uint8_t code, std::string_view text, ShortString<255>& m) {
  m.clear();
  switch (code) {
    case FatalCode::TooManyArguments: m = "Too many command line arguments."; break;
    case FatalCode::BadArgument: m = "Unknown or incorrect argument on command line."; break;
    case FatalCode::DropFileFormatUnsupported:
      m = text;
      m += " file format not supported yet.";
      break;
    case FatalCode::DropFileNotFound:
      m = "Unable to find ";
      m += text;
      m += ".  Check implementation or notify Sysop.";
      break;
    case FatalCode::DropFileInvalid:
      m = "Error in ";
      m += text;
      m += ".  Check implementation.";
      break;
    case FatalCode::DuplicateDirectives: m = "Duplicate directives."; break;
    case FatalCode::HallOfFamePathInvalid:
      m = "Path/Filename for Hall of Fame is not valid.";
      break;
    case FatalCode::DropFilePathInvalid:
      m = text;
      m += " is not a valid path.";
      break;
    case FatalCode::PortSettingInvalid:
      m = "Invalid port setting(s) in ";
      m += text;
      m += ".";
      break;
    case FatalCode::HallOfFameLimitNotNumeric: m = "Invalid or missing numeric in /X:nn."; break;
    case FatalCode::HallOfFameLimitOutOfRange:
      m = "Hall of Fame limit out of range, must be in 1-19.";
      break;
    case FatalCode::ComPortInvalid:
      m = "Invalid or missing value in /C:n.  'n' should be 1-4";
      break;
    case FatalCode::LocalWithPort: m = "/L can not be used with either /C or /I"; break;
    case FatalCode::IrqFormatInvalid: m = "Invalid format in /I:i:nnnn."; break;
    case FatalCode::IrqAddressInvalid:
      m = text;
      m += " is not a valid Hexadecimal address in /I statement.";
      break;
    case FatalCode::TimeLeftNotNumeric: m = "Invalid numeric in /A:x."; break;
    case FatalCode::TimeLeftTooShort: m = "/A timeleft should be at least 5."; break;
    case FatalCode::DataFileUnreadable:
      m = "Error reading data file, check documentation for proper switch.";
      break;
    case FatalCode::DropFileStale:
      m = text;
      m += " is older than the DOOR32.SYS: left from an earlier call.";
      break;
    default: return false;
  }
  return true;
}

// dropFileError is declared noreturn and relies on this function, so every path through it has to
// end in a halt.
void fatalError(uint8_t code, std::string_view textIn) {
  ShortString<255> text(textIn);
  const HostIdentity& host = hostIdentity;

  localWrite("\x1b[2J");

  // The log is opened before anything else is shown; it is always opened
  // for appending (created when missing), so an entry that another node
  // added a moment ago is never cut away.
  AppendFile log;
  if (!log.open(host.errorLogName)) runtimeError(log.error(), runtimeErrorText(log.error()));

  ShortString<255> banner(host.programName);
  banner += " version ";
  banner += host.programVersion;
  banner += ".";
  localWrite(banner, true);
  localWrite("This program is built on a small door runtime for DOS bulletin boards.", true);
  localWrite("The runtime checks the command line and the drop file before the door", true);
  localWrite("starts, and stops here when something in them is not as it expects.", true);
  localWrite("", true);
  localWrite("Abnormal termination of program:", true);
  localWrite("", true);

  EntryBuffer codeLine;
  codeLine.add("ERROR ");
  codeLine.addNumber(code);
  localWrite(std::string_view(codeLine.data, codeLine.size), true);

  ShortString<255> message;
  // A code without a message still shows its number on the screen and in the reports, but adds no
  // log entry.
  if (fatalErrorMessage(code, text, message)) {
    DosTime t = dosGetTime();
    DosDate d = dosGetDate();
    EntryBuffer entry;
    entry.add("Abnormal termination of program at");
    entry.addNumber(t.hour);
    entry.add(":");
    entry.addNumber(t.minute);
    entry.add(":");
    entry.addNumber(t.second);
    entry.add("  ");
    entry.addNumber(d.month);
    entry.add("/");
    entry.addNumber(d.day);
    entry.add("/");
    entry.addNumber(d.year);
    entry.add(".\r\n");
    entry.add(std::string_view(codeLine.data, codeLine.size));
    entry.add("\r\n");
    localWrite(message, true);
    entry.add(message);
    entry.add("\r\n\r\n");
    log.write(entry.data, entry.size);
  }

  localWrite("", true);
  ShortString<255> line("Check ");
  line += host.docFileName;
  line += " for proper installation of this program.";
  localWrite(line, true);
  localWrite("Report error message to SysOp.", true);
  localWrite("", true);
  line = "Error saved in ";
  line += host.errorLogName;
  line += ".";
  localWrite(line, true);
  localWrite("Now returning to BBS.", true);
  log.close();
  // A board that logs the door's standard error gets the error there.
  std::string shown = "start-up error " + std::to_string(code);
  if (!message.empty()) {
    shown += ": ";
    shown.append(message.view());
  }
  reportShownError(shown);
  // The name may be empty or already known: a bad time line in a text drop file fails after the
  // name was stored.
  callLogCall(termState.userName, CallLogLineUnknown);
  callLogEnd(CallEnd::StartupError, code, message);
  // The halt is given 0, not the error code, which is passed on only through the output above.
  haltProgram(0);
}

// A file that cannot be opened for both reading and writing counts as missing, which
// locateDropFile turns into error 4.
bool fileExists(std::string_view path) {
  ShortString<PathMax> p(path);
  return dosOpensReadWrite(p);
}

// True when the file opens or could be created, so a missing file in a good directory passes. This
// lets locateDropFile tell a bad directory (error 9) from a missing file (error 4).
bool pathUsable(std::string_view path) {
  ShortString<PathMax> p(path);
  if (fileExists(p)) return true;
  switch (dosProbeCreate(p)) {
    case CreateProbe::Created: return true;
    case CreateProbe::Exists: return fileExists(p);  // appeared meanwhile
    case CreateProbe::Failed: return false;
  }
  return false;
}
