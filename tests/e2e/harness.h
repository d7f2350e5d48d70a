// End-to-end harness: runs the built door as a process with its console on
// a pty and its COM1 on a socketpair held by the test, collects both byte
// streams and renders them on 80x25 libvterm screens.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

// An 80x25 terminal that reads code page 437 bytes and ANSI sequences, as a
// BBS caller's terminal program does.
class Screen {
 public:
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void feed(std::string_view cp437);
  // Row r (0..24) as UTF-8, trailing blanks removed.
  std::string row(int r) const;
  std::vector<std::string> rows() const;
  // Every row, joined with newlines, trailing empty rows removed.
  std::string text() const;
  struct Attr {
    bool bold, blink;
    int fg, bg;  // palette index 0..7 (-1 default)
  };
  Attr attrAt(int r, int c) const;
  void cursor(int& r, int& c) const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// Bytes shown readably in a failure message (ESC as \e, CR as \r, others
// outside printable ASCII as \xNN).
std::string esc(std::string_view s);

// Code page 437 byte to Unicode.
char32_t cp437ToUnicode(unsigned char b);
std::string cp437ToUtf8(std::string_view s);

// A temporary directory, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

struct DoorOptions {
  std::vector<std::string> args;      // the door's command line (without argv[0])
  std::string cwd;                    // working directory
  std::vector<std::string> env;       // extra NAME=value entries
  std::vector<std::string> wrapper;   // a program to run the door under (faketime ...)
  bool withLine = true;               // COM1 on a socketpair
};

class Door {
 public:
  explicit Door(const DoorOptions& o);
  ~Door();  // kills the child if it still runs
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // Everything received so far.
  const std::string& caller() const { return caller_; }
  const std::string& console() const { return console_; }

  // Reads whatever arrives for up to ms milliseconds.
  void pump(int ms);
  // Waits until the caller's (or console's) stream holds needle at or after
  // offset from; false on time-out or when the child has ended without it.
  bool waitCaller(std::string_view needle, int timeoutMs = 5000, size_t from = 0);
  bool waitConsole(std::string_view needle, int timeoutMs = 5000, size_t from = 0);

  void sendCaller(std::string_view bytes);
  void sendConsole(std::string_view bytes);  // keys at the local keyboard
  void hangUpLine();                         // the caller's side closes

  // Waits for the child to end (killing it after timeoutMs) and returns its
  // exit code, or -1 when it had to be killed or died by a signal.
  int wait(int timeoutMs = 10000);
  const rusage& usage() const { return usage_; }
  bool running() const { return pid_ > 0; }

 private:
  bool waitFor(const std::string& stream, std::string_view needle, int timeoutMs, size_t from);
  bool reap(bool block);

  pid_t pid_ = -1;
  int console_fd_ = -1;
  int line_fd_ = -1;
  int status_ = 0;
  rusage usage_{};
  std::string caller_, console_;
};

// Path of the built door program.
std::string doorProgram();

}  // namespace e2e
