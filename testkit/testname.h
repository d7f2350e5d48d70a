// Names for the cases of parameterised tests, made of the words a case is
// known by, so that a failure names its case and the name stays the same
// from build to build.
#pragma once

#include <string>
#include <string_view>

namespace testkit {

inline bool isNameLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters and digits are kept, '+' spelled out and so is '-' unless it joins
// two words ("time-out"), and every run of other characters becomes one '_'
// (none at either end).
inline std::string testName(std::string_view words) {
  std::string name;
  bool gap = false;
  for (size_t i = 0; i < words.size(); ++i) {
    char c = words[i];
    bool alnum = isNameLetter(c) || (c >= '0' && c <= '9');
    bool joins = c == '-' && i > 0 && i + 1 < words.size() && isNameLetter(words[i - 1]) &&
                 isNameLetter(words[i + 1]);
    if (!alnum && ((c != '+' && c != '-') || joins)) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += '_';
    gap = false;
    if (c == '+') name += "Plus";
    else if (c == '-') name += "Minus";
    else name += c;
  }
  return name;
}

}  // namespace testkit
