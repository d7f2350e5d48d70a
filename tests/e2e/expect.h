// What the caller's terminal must receive, built from the door's protocol:
// attribute codes, screen control and the fixed screens of the menu door.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace expect {

// The SGR sequence of an attribute code, by band.
inline std::string sgr(int code) {
  if (code <= 50) return "\x1b[00;" + std::to_string(code) + "m";
  if (code <= 100) return "\x1b[00;01;" + std::to_string(code - 50) + "m";
  if (code <= 150) return "\x1b[00;05;" + std::to_string(code - 100) + "m";
  return "\x1b[01;05;" + std::to_string(code - 150) + "m";
}

// A stream of caller bytes, written as the door writes it.
struct Stream {
  bool color = true;
  bool statusLine = true;  // remote with a known name: the clear carries "\e[s\e[u"
  std::string out;

  Stream& cls() {
    out += "\x1b[2J";
    if (statusLine) out += "\x1b[s\x1b[u";
    return *this;
  }
  Stream& set(int c, int m) {
    out += sgr(color ? c : m);
    return *this;
  }
  Stream& attr(int a) {
    out += sgr(a);
    return *this;
  }
  Stream& w(std::string_view s) {
    out += s;
    return *this;
  }
  Stream& ln(std::string_view s = "") {
    out += s;
    out += "\r\n";
    return *this;
  }
  Stream& wipe() {
    out += "\x1b[79D\x1b[K";
    return *this;
  }
};

inline std::string rep(char c, int n) { return std::string(static_cast<size_t>(n), c); }

struct Menu {
  std::string bbs, title;
  std::vector<std::pair<std::string, std::string>> entries;  // description, path

  // The menu file as a DOS editor writes it.
  std::string file() const {
    std::string f = bbs + "\r\n" + title + "\r\n";
    for (auto& e : entries) f += e.first + "\r\n" + e.second + "\r\n";
    return f;
  }
};

inline char letter(int n) { return static_cast<char>(n <= 16 ? 'A' + n - 1 : 'R' + n - 17); }

inline std::string centered(std::string t) {
  if (t.size() < 50) t = rep(' ', static_cast<int>(50 - t.size()) / 2) + t;
  if (t.size() < 50) t += rep(' ', static_cast<int>(50 - t.size()));
  return t;
}

// The colour question and its answer.
inline void colorQuestion(Stream& s, bool yes) {
  s.cls().attr(37).w("Do you want color? [Y/N] ");
  s.color = yes;
  if (yes) s.set(84, 87).ln("Yes");
  else s.attr(87).ln("No");
  s.ln().attr(87).ln("Thank you.  Please enjoy the game.");
}

inline void menuScreen(Stream& s, const Menu& m, int minutes) {
  s.cls().out += "\x1b[00;40m";
  s.set(85, 37).ln("\xC9" + rep('\xCD', 50) + "\xBB  ");
  s.w("\xBA").set(86, 37).w(centered(m.bbs)).set(85, 37).ln("\xBA \xBF");
  s.w("\xBA").set(83, 37).w(centered(m.title)).set(85, 37).ln("\xBA \xB3");
  s.ln("\xC8" + rep('\xCD', 50) + "\xBC \xB3");
  s.ln("  \xC0" + rep('\xC4', 50) + "\xD9");
  s.ln(" ");
  int n = 0;
  auto choice = [&](std::string l, const std::string& d) {
    s.set(87, 37).w("  <").set(83, 37).w(l).set(87, 37).w(">  ").set(81, 37).ln(d);
  };
  for (auto& e : m.entries) {
    if (++n > 25) break;
    choice(std::string(1, letter(n)), e.first.substr(0, 70));
  }
  choice("Q", "Quit Back To BBS");
  s.set(87, 37).ln(" ");
  s.set(87, 37).w("You have ").w(std::to_string(minutes)).ln(" minutes left!");
  s.set(83, 37).w("SELECT: ").set(87, 37);
}

inline void echo(Stream& s, char key) { s.set(87, 37).ln(std::string(1, key)); }

inline void morePrompt(Stream& s) {
  s.set(83, 37).w("MORE: ").set(87, 37).w("<").set(81, 37).w("S").set(87, 37).w(">");
  s.set(84, 37).w("top, ").set(87, 37).w("<").set(81, 37).w("N").set(87, 37).w(">");
  s.set(84, 37).w("onstop, ").set(87, 37).w("< ").set(81, 37).w("ENTER").set(87, 37).w(" >");
  s.set(84, 37).w(" to continue?");
}
// After the key at the MORE prompt.
inline void moreAnswered(Stream& s) { s.set(87, 37).wipe(); }

inline void endPrompt(Stream& s) { s.set(86, 37).w("END: <Any KEY To Continue>"); }

inline const char* CreditLine1 = "  A menu of bulletins, news and notes for callers  ";
inline const char* CreditLine2 = "   Written for any board that wants one. Enjoy!    ";

inline void closingBox(Stream& s) {
  s.ln(" ").set(87, 37).cls();
  s.ln("\xC9" + rep('\xCD', 51) + "\xBB  ");
  s.ln("\xBA" + rep(' ', 11) + "- QUELMAR Door Version 1.2 -" + rep(' ', 12) + "\xBA \xBF");
  s.ln(std::string("\xBA") + CreditLine1 + "\xBA \xB3");
  s.ln(std::string("\xBA") + CreditLine2 + "\xBA \xB3");
  s.ln("\xC8" + rep('\xCD', 51) + "\xBC \xB3");
  s.ln("  \xC0" + rep('\xC4', 51) + "\xD9");
  s.ln(" ").set(87, 37).ln("Returning To The BBS...");
}

// n lines "Line k of n", CR LF.
inline std::vector<std::string> numberedLines(int n) {
  std::vector<std::string> v;
  for (int k = 1; k <= n; ++k) v.push_back("Line " + std::to_string(k) + " of " + std::to_string(n));
  return v;
}
inline std::string dosText(const std::vector<std::string>& lines) {
  std::string f;
  for (auto& l : lines) f += l + "\r\n";
  return f;
}

}  // namespace expect
