// The telnet filter driven by a script (scripts/telnet.script): a line
// gives the filter input, the indented lines after it are what must come
// out, in order; an extra or a missing output fails.
//
//   CASE name           a new filter
//   NEGOTIATE           the door's opening offers
//   RECEIVE bytes       bytes from the caller's wire
//   SEND bytes          the door's bytes to the wire
//     wire bytes        what the filter wrote to the wire (first)
//     data bytes        the caller's data handed to the door (second)
//
// Bytes: "text", two hex digits (FF), a name (IAC WILL WONT DO DONT SB SE
// NUL CR LF, options BINARY ECHO SGA TTYPE NAWS NEW-ENVIRON COMPRESS2), or
// "text"*N for N copies. Every RECEIVE is also fed one byte at a time to a
// second filter, whose data must be the same: no result depends on where
// the reads were cut. Each input in fuzz/regressions/fuzz_telnet/ is a
// case named after its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/screen.h"
#include "pc/serial/telnet.h"

namespace {

const std::map<std::string, int> Names = {
    {"IAC", 255}, {"DONT", 254}, {"DO", 253},  {"WONT", 252},       {"WILL", 251},     {"SB", 250},
    {"SE", 240},  {"NUL", 0},    {"CR", 13},   {"LF", 10},          {"BINARY", 0},     {"ECHO", 1},
    {"SGA", 3},   {"TTYPE", 24}, {"NAWS", 31}, {"NEW-ENVIRON", 39}, {"COMPRESS2", 86},
};

// The bytes written in `text`; throws on a token it does not know.
std::string parseBytes(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text[i] == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) throw std::runtime_error("unterminated string");
      std::string s = text.substr(i + 1, end - i - 1);
      i = end + 1;
      if (i < text.size() && text[i] == '*') {
        size_t digits = i + 1;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        int n = std::stoi(text.substr(i + 1, digits - i - 1));
        for (int k = 0; k < n; ++k) out += s;
        i = digits;
      } else {
        out += s;
      }
    } else {
      size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      std::string word = text.substr(i, end - i);
      i = end;
      auto name = Names.find(word);
      if (name != Names.end()) {
        out += static_cast<char>(name->second);
      } else if (word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                 std::isxdigit(static_cast<unsigned char>(word[1]))) {
        out += static_cast<char>(std::stoi(word, nullptr, 16));
      } else {
        throw std::runtime_error("unknown byte \"" + word + "\"");
      }
    }
  }
  return out;
}

struct Output {
  std::string kind;  // wire or data
  std::string bytes;
  bool operator==(const Output&) const = default;
};

void PrintTo(const Output& o, std::ostream* os) { *os << o.kind << " " << harness::esc(o.bytes); }

std::string show(const std::vector<Output>& v) {
  std::string s;
  for (auto& o : v) s += "  " + o.kind + " " + harness::esc(o.bytes) + "\n";
  return s.empty() ? "  (nothing)\n" : s;
}

struct Step {
  int line;
  std::string command, bytes;
  std::vector<Output> expect;
};

struct Case {
  int line;
  std::string name;
  std::vector<Step> steps;
};

std::vector<Case> readScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Case> cases;
  int n = 0;
  for (std::string text; std::getline(in, text);) {
    ++n;
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') continue;
    std::string where = path + ":" + std::to_string(n) + ": ";
    std::istringstream words(text.substr(start));
    std::string head, rest;
    words >> head;
    std::getline(words, rest);
    try {
      if (start > 0) {
        if (cases.empty() || cases.back().steps.empty()) throw std::runtime_error("an output before any input");
        if (head != "wire" && head != "data") throw std::runtime_error("an output is wire or data");
        cases.back().steps.back().expect.push_back({head, parseBytes(rest)});
      } else if (head == "CASE") {
        size_t name = rest.find_first_not_of(' ');
        cases.push_back({n, name == std::string::npos ? "" : rest.substr(name), {}});
      } else if (head == "NEGOTIATE" || head == "RECEIVE" || head == "SEND") {
        if (cases.empty()) throw std::runtime_error("an input before the first CASE");
        cases.back().steps.push_back({n, head, parseBytes(rest), {}});
      } else {
        throw std::runtime_error("unknown command " + head);
      }
    } catch (const std::exception& e) {
      throw std::runtime_error(where + e.what());
    }
  }
  return cases;
}

const std::string ScriptPath = std::string(QUELMAR_SOURCE_DIR) + "/tests/serial/scripts/telnet.script";

TEST(TelnetScript, EveryCase) {
  std::vector<Case> cases;
  ASSERT_NO_THROW(cases = readScript(ScriptPath));
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    std::string wire, data, splitWire, splitData;
    pc::TelnetFilter filter(wire), split(splitWire);
    for (const Step& s : c.steps) {
      SCOPED_TRACE("telnet.script:" + std::to_string(s.line) + " (" + c.name + ")");
      size_t wireFrom = wire.size(), dataFrom = data.size();
      const auto* bytes = reinterpret_cast<const uint8_t*>(s.bytes.data());
      if (s.command == "NEGOTIATE") {
        filter.negotiate();
        split.negotiate();
      } else if (s.command == "SEND") {
        filter.send(bytes, s.bytes.size());
        split.send(bytes, s.bytes.size());
      } else {
        filter.receive(bytes, s.bytes.size(), data);
        for (size_t i = 0; i < s.bytes.size(); ++i) split.receive(bytes + i, 1, splitData);
      }
      std::vector<Output> got;
      if (wire.size() > wireFrom) got.push_back({"wire", wire.substr(wireFrom)});
      if (data.size() > dataFrom) got.push_back({"data", data.substr(dataFrom)});
      EXPECT_EQ(got, s.expect) << "got:\n" << show(got) << "want:\n" << show(s.expect);
      EXPECT_EQ(harness::esc(splitData), harness::esc(data)) << "fed one byte at a time";
    }
  }
}

}  // namespace

namespace {

// Every input the fuzzer saved has its case in the script, named after the
// file, whose input is the file's (without the first byte, the fuzzer's cut
// pattern).
TEST(TelnetScript, EveryFuzzRegressionIsACase) {
  std::vector<Case> cases;
  ASSERT_NO_THROW(cases = readScript(ScriptPath));
  const std::filesystem::path dir = std::string(QUELMAR_SOURCE_DIR) + "/fuzz/regressions/fuzz_telnet";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++files;
    std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    auto c = std::find_if(cases.begin(), cases.end(),
                          [&](const Case& k) { return k.name == name || k.name.starts_with(name + ":"); });
    ASSERT_NE(c, cases.end()) << "no CASE " << name << " in telnet.script";
    std::string input;
    for (const Step& s : c->steps)
      if (s.command == "RECEIVE") input += s.bytes;
    EXPECT_EQ(harness::esc(input), harness::esc(bytes.substr(1)));
  }
  EXPECT_GT(files, 0);
}

}  // namespace
