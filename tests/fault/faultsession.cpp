/*
 * Lays out a board directory and drives a door through a fixed dialogue, so that a test can stop
 * at a chosen prompt. play() alternates between searching the output the door has produced so far
 * and sending the next reply. referenceSession() runs the whole dialogue once per process and
 * keeps the caller's bytes for later calls.
 */
#include "faultsession.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fault {

// The At... constants in the header are indexes into this table: AtLongMore is 8, the prompt
// answered with s. Adding or removing a step shifts them.
const std::vector<Step> Session = {
    {"[Y/N] ", "y"},
    {"SELECT: ", "b"},
    {"to continue?", "\r"},
    {"to continue?", "n"},
    {"END: <Any KEY To Continue>", "\r"},
    {"SELECT: ", "a"},
    {"END: <Any KEY To Continue>", "x"},
    {"SELECT: ", "d"},
    {"to continue?", "s"},
    {"SELECT: ", "q"},
};

namespace {

std::string readSource(const char* relative) {
  std::ifstream in(std::string(QUELMAR_SOURCE_DIR) + "/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("missing ") + relative);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string longListing(int lines) {
  std::string s;
  for (int i = 1; i <= lines; ++i)
    s += "Line " + std::to_string(i) + " of the long listing, to keep the line busy for a while.\r\n";
  return s;
}

Board::Board() : TempDir("quelmar-fault") {
  write("DOOR.SYS", "FAULTY CALLER\r\n1\r\n\r\n40\r\n");
  // Two heading lines, then pairs of title and file: reply b in Session picks the second pair,
  // NEWS.TXT, and d the fourth, LONG.TXT.
  write("MENU.CFG",
        "The Lantern Harbour BBS\r\nBulletins, News and Help\r\n"
        "Welcome and board rules\r\nWELCOME.TXT\r\n"
        "Board news\r\nNEWS.TXT\r\n"
        "How to use this menu\r\nHELP.TXT\r\n"
        "The long listing\r\nLONG.TXT\r\n");
  for (const char* f : {"WELCOME.TXT", "NEWS.TXT", "HELP.TXT"})
    write(f, readSource((std::string("examples/") + f).c_str()));
  write("LONG.TXT", longListing());
}

std::vector<std::string> remoteArgs() { return {"/D", "/J:MENU.CFG"}; }
std::vector<std::string> localArgs() { return {"/L", "/N:Local_Sysop", "/J:MENU.CFG"}; }

int play(Door& d, int from, int until, bool local, size_t callerLimit, int timeoutMs) {
  // Prompts are searched for after the place where the previous one was
  // found, so that a prompt shown twice is matched twice.
  size_t searchFrom = 0;
  const std::string& stream = local ? d.console() : d.caller();
  for (int step = 0; step < static_cast<int>(Session.size()) && step < until; ++step) {
    int64_t deadline = nowMs() + timeoutMs;
    size_t at;
    while ((at = stream.find(Session[step].prompt, searchFrom)) == std::string::npos) {
      if (!local && d.caller().size() >= callerLimit) return step;
      if (nowMs() >= deadline) return -1;
      d.pump(10, callerLimit);
    }
    searchFrom = at + Session[step].prompt.size();
    // Steps before from were answered by an earlier call. They are matched again only to move
    // searchFrom past them: after play(d, 0, 2, ...), play(d, 2, 5, ...) finds prompts 0 and 1
    // again and replies first at step 2.
    if (step < from) continue;
    if (local) d.sendConsole(Session[step].reply);
    else d.sendCaller(Session[step].reply);
  }
  // With until equal to the table's size there is no further prompt to wait for.
  if (until < static_cast<int>(Session.size())) {
    int64_t deadline = nowMs() + timeoutMs;
    while (stream.find(Session[until].prompt, searchFrom) == std::string::npos) {
      if (!local && d.caller().size() >= callerLimit) return until;
      if (nowMs() >= deadline) return -1;
      d.pump(10, callerLimit);
    }
  }
  return until;
}

const std::string& referenceSession() {
  static const std::string ref = [] {
    Board board;
    Options o;
    o.args = remoteArgs();
    o.cwd = board.dir();
    o.fakeTime = fixedClock();
    Door d(o);
    int reached = play(d, 0, static_cast<int>(Session.size()), false);
    int code = d.wait(10000);
    // Called for its side effect: it reads the line up to end of file, so caller() holds the last
    // bytes too.
    d.lineReleased();
    if (reached != static_cast<int>(Session.size()) || code != 0) return std::string();
    return d.caller();
  }();
  return ref;
}

}  // namespace fault
