// Hostile bytes on the sysop's console: a caller's name from the drop file,
// a text file and the caller's keys hold sequences that would reprogram a
// terminal (a reset, mouse reporting, bracketed paste, strings, 8-bit
// controls). The console pty, read as an 8-bit terminal reads it, gets only
// what a DOS ANSI screen knows, in the C locale, ",utf8" and ",cp437"; the
// caller gets the file's bytes as they are.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "expect.h"
#include "harness.h"
#include "pc/ansi/escscan.h"
#include "pc/console/console_cp437.h"

using e2e::Door;
using e2e::DoorOptions;
using e2e::esc;
using e2e::Screen;

namespace {

enum class Charset { CLocale, Utf8, Cp437 };

struct Setting {
  Charset set;
  const char* name;
  const char* env;
};
void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

const Setting Settings[] = {
    {Charset::CLocale, "C locale", nullptr},
    {Charset::Utf8, ",utf8", "QUELMAR_CONSOLE=,utf8"},
    {Charset::Cp437, ",cp437", "QUELMAR_CONSOLE=,cp437"},
};

// An independent reading of what a DOS ANSI screen acts on.
const std::regex DosSequence(R"(\[[0-9;]*[HfABCDJKmsu]|\[=[0-9]*[hl]|\[\?7[hl])");

// What the console got that a DOS screen does not know, as a terminal
// reads it: 8-bit controls in the C locale (and their UTF-8 forms with
// ",utf8"); with ",cp437" 0x80-0x9F are the code page's letters, but for
// the seven an 8-bit terminal takes for openers.
struct Checker {
  std::vector<std::string> found;
  void print(const uint8_t*, size_t) {}
  void control(uint8_t b) {
    if (b != 7 && b != 8 && b != 9 && b != 10 && b != 13) found.push_back("control " + esc(std::string(1, char(b))));
  }
  void escape(const pc::ansi::Sequence& s) {
    found.push_back("escape " + esc(std::string(s.intermediates) + char(s.final)));
  }
  void csi(const pc::ansi::Sequence& s) {
    std::string seq = "[" + std::string(s.params) + std::string(s.intermediates) + char(s.final);
    if (!std::regex_match(seq, DosSequence)) found.push_back("csi " + esc(seq));
  }
  void string(const pc::ansi::String& s) { found.push_back("string " + esc(s.content)); }
};

// DCS, SOS, DECID, CSI, OSC, PM and APC in their 8-bit forms.
bool eightBitOpener(unsigned char b) {
  return std::string_view("\x90\x98\x9a\x9b\x9d\x9e\x9f").find(char(b)) != std::string_view::npos;
}

std::vector<std::string> outsideTheAllowlist(const std::string& console, Charset set) {
  Checker c;
  pc::ansi::EscScanner scanner(set == Charset::CLocale);
  scanner.scan(reinterpret_cast<const uint8_t*>(console.data()), console.size(), c);
  for (size_t i = 0; i + 1 < console.size(); ++i) {
    auto b = static_cast<unsigned char>(console[i]), next = static_cast<unsigned char>(console[i + 1]);
    if (set == Charset::Utf8 && b == 0xC2 && next >= 0x80 && next < 0xA0) c.found.push_back("UTF-8 C1");
  }
  // A CP437 console may be an 8-bit terminal: these open a sequence or string there.
  if (set == Charset::Cp437)
    for (unsigned char b : console)
      if (eightBitOpener(b)) c.found.push_back("8-bit opener " + esc(std::string(1, char(b))));
  return c.found;
}

// The status line as the console must show it: every byte of the name a
// character, the controls as their glyphs (or "?" without UTF-8).
std::string statusShown(const std::string& name, Charset set) {
  std::string shown;
  for (unsigned char b : name) {
    bool control = b < 0x20 || b == 0x7F;
    if (set == Charset::Utf8) pc::appendUtf8(shown, pc::cp437ToUnicode(b));
    else if (control || (set == Charset::CLocale && b >= 0x80 && b < 0xA0) ||
             (set == Charset::Cp437 && eightBitOpener(b)))
      shown += "?";
    else shown += e2e::cp437ToUtf8(std::string(1, char(b)));
  }
  return "Current Player : " + shown;
}

struct Hostile {
  const char* what;
  std::string name;  // the drop file's name
  std::string file;  // the text file listed
  std::string keys;  // what the caller types at the menu
};

const Hostile Cases[] = {
    {"a name that resets and moves",
     "Eve\x1b"
     "c\x1b[2J\x1b[?1000h\x1b[1;1H\b\b\nX\x9b"
     "6n",
     "Plain\r\n", ""},
    {"a text file of modes and strings", "Test Caller",
     "Top\r\n\x1b[?1000h\x1b[?2004h\x1b"
     "c\x1b[?1049hMid\x9b?1000h\x9d"
     "0;owned\x07\x90q\x9c"
     "\x1b]0;t\x07\x1bP+q544e\x1b\\\x0e\x1b(0\x1b[?7l\r\nEnd\r\n",
     ""},
    {"caller keys", "Test Caller", "Plain\r\n",
     "\x1b[?1000h\x1b"
     "c\x9b"
     "2J\x1b]0;x\x07"},
};

class HostileConsole : public ::testing::TestWithParam<Setting> {};

TEST_P(HostileConsole, GetsOnlyWhatADosScreenKnows) {
  Setting setting = GetParam();
  for (const Hostile& h : Cases) {
    SCOPED_TRACE(h.what);
    e2e::TempDir dir;
    dir.write("DOOR.SYS", h.name + "\r\n1\r\nx\r\n40\r\n");
    expect::Menu menu{"The Test Board", "Text Files", {{"Evil file", "EVIL.TXT"}}};
    dir.write("MENU.CFG", menu.file());
    dir.write("EVIL.TXT", h.file);
    DoorOptions o;
    o.args = {"/D", "/J:MENU.CFG"};
    o.cwd = dir.path();
    if (setting.env) o.env.push_back(setting.env);
    auto d = std::make_unique<Door>(o);
    ASSERT_TRUE(d->waitCaller("[Y/N] ")) << esc(d->console());
    d->sendCaller("Y");
    ASSERT_TRUE(d->waitCaller("SELECT: ")) << esc(d->caller());
    d->pump(100);
    Screen sysop;
    std::string atMenu = d->console();
    if (setting.set == Charset::Utf8) sysop.feedUtf8(atMenu);
    else sysop.feed(atMenu);
    // The name neither moved the cursor nor cleared what the menu drew.
    EXPECT_EQ(sysop.row(24), statusShown(h.name, setting.set)) << esc(atMenu);
    EXPECT_EQ(sysop.row(7), "  <Q>  Quit Back To BBS") << esc(atMenu);

    size_t from = d->caller().size();
    if (!h.keys.empty()) d->sendCaller(h.keys);
    d->sendCaller("A");
    ASSERT_TRUE(d->waitCaller("END: ", 5000, from)) << esc(d->caller().substr(from));
    d->sendCaller("x");
    ASSERT_TRUE(d->waitCaller("SELECT: ", 5000, from + 1)) << esc(d->caller().substr(from));
    d->sendCaller("Q");
    EXPECT_EQ(d->wait(), 0);
    // The caller's bytes are the file's.
    EXPECT_NE(d->caller().find(h.file), std::string::npos) << esc(d->caller());
    for (const std::string& f : outsideTheAllowlist(d->console(), setting.set)) ADD_FAILURE() << f;
    if (setting.set == Charset::CLocale) {
      for (unsigned char b : d->console()) EXPECT_FALSE(b >= 0x80 && b < 0xA0) << "8-bit control " << int(b);
    }
    EXPECT_TRUE(d->terminalRestored());
    // Line wrap, which a DOS screen may turn off, is on again at the end.
    size_t wrap = d->console().rfind("\x1b[?7");
    if (h.file.find("\x1b[?7l") != std::string::npos) {
      ASSERT_NE(wrap, std::string::npos);
      EXPECT_EQ(d->console()[wrap + 4], 'h') << esc(d->console().substr(wrap));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Console, HostileConsole, ::testing::ValuesIn(Settings),
                         [](const ::testing::TestParamInfo<Setting>& p) {
                           std::string n = p.param.name;
                           return n == "C locale" ? std::string("CLocale")
                                  : n == ",utf8"  ? std::string("Utf8")
                                                  : std::string("Cp437");
                         });

}  // namespace
