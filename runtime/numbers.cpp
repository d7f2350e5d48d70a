/*
 * Accepts a text only when all of it fits the number syntax; spaces are refused, so callers trim
 * first. parseDecimalInteger rules out "$" and leaves the rest to parseSwitchInteger, while
 * parseDecimalReal checks the syntax itself and lets strtod convert. A refused integer leaves
 * value untouched.
 */
#include "runtime/numbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/ascii.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parseSwitchInteger(std::string_view s, int32_t& value) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  if (s[0] == '$') {
    s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s) {
      int d = hexDigitValue(c);
      if (d < 0) return false;
      v = v * 16 + d;
      // Testing after each digit keeps v far from overflowing, however long the text is.
      if (v > 0xFFFFFFFFLL) return false;
    }
    // Hexadecimal gives the 32-bit pattern, as $FFFFFFFF is -1.
    int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(v));
    // Negated as unsigned because -$80000000 would overflow int32_t; "-$FFFFFFFF" gives 1.
    value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
    return true;
  }
  for (char c : s) {
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
    // Lets 2147483648 through, since "-2147483648" needs it; without the minus, the range test
    // below refuses it.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool parseDecimalInteger(std::string_view s, int32_t& value) {
  if (!s.empty() && s[0] == '$') return false;
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  if (!rest.empty() && rest[0] == '$') return false;
  return parseSwitchInteger(s, value);
}

bool parseDecimalReal(std::string_view s, double& value) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  // "5." and ".5" pass with one digit, "." and "-" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;
  std::string copy(s);
  value = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(value)) return false;
  return true;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
