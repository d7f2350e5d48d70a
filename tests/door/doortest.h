// Shared fixture of the start-up tests: a test machine, a fresh door state,
// and a private working directory that drive C: also maps to.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <bitset>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/doorstate.h"
#include "door/startup.h"
#include "runtime/cmdline.h"
#include "testkit/testmachine.h"

namespace doortest {

namespace fs = std::filesystem;

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUELMAR_SOURCE_DIR) + "/tests/fixtures/door/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits CR LF text into its lines (the last CR LF ends the last line).
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t e = text.find("\r\n", at);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

inline std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quelmar-door-XXXXXX";
    dir = ::mkdtemp(tmpl);
    oldCwd = fs::current_path();
    fs::current_path(dir);
    ::setenv("QUELMAR_DRIVE_C", dir.c_str(), 1);
    ::unsetenv("QUELMAR_TEXT");
    resetDoorState();
  }
  void TearDown() override {
    fs::current_path(oldCwd);
    ::unsetenv("QUELMAR_DRIVE_C");
    ::unsetenv("QUELMAR_TEXT");
    fs::remove_all(dir);
    resetDoorState();
  }

  // Writes a file under the working directory (a relative host path).
  void put(const std::string& rel, const std::string& bytes) {
    fs::path p = fs::path(dir) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void putFixture(const std::string& rel, const std::string& name) { put(rel, fixture(name)); }
  bool present(const std::string& rel) const { return fs::exists(fs::path(dir) / rel); }
  std::string read(const std::string& rel) const {
    std::ifstream in(fs::path(dir) / rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs start-up with the arguments and returns the exit code, -1 when it
  // returned.
  int run(std::vector<std::string> args, std::string_view hallOfFame = "", const std::bitset<256>& extra = {}) {
    args.insert(args.begin(), argv0);
    setCommandLine(args);
    machine.clearConsole();
    return pc::exitCodeOf([&] { startDoor("TREVALIN.DOC", hallOfFame, "QUELMAR.ERR", "QUELMAR", "1.0", extra); });
  }

  // The error code shown by the last fatal error, or -1 when none was shown.
  int shownError() const {
    const std::string& c = machine.console();
    std::size_t at = c.find("\r\nERROR ");
    if (at == std::string::npos) return -1;
    return std::atoi(c.c_str() + at + 8);
  }
  // The message line under the ERROR line, empty when there is none.
  std::string shownMessage() const {
    const std::string& c = machine.console();
    std::size_t at = c.find("\r\nERROR ");
    if (at == std::string::npos) return "";
    at = c.find("\r\n", at + 2) + 2;
    return c.substr(at, c.find("\r\n", at) - at);
  }

  pc::TestMachine machine;
  std::string dir;
  fs::path oldCwd;
  std::string argv0 = "C:\\DOORS\\QUELMAR.EXE";
};

}  // namespace doortest
