// Number syntax shared by the command line and the drop files.
#pragma once

#include <cstdint>
#include <string_view>

// A switch number: an optional "+" or "-", then decimal digits, or "$"
// followed by hexadecimal digits in either case. Nothing else is allowed
// (no spaces, no empty text). Values beyond 32 bits are not numbers.
bool parseSwitchInteger(std::string_view text, int32_t& value);

// A decimal real as drop files write it: optional sign, digits, an optional
// fraction and an optional exponent. The text must hold nothing else.
bool parseDecimalReal(std::string_view text, double& value);

// A decimal integer: optional sign and digits, nothing else. Values beyond
// 32 bits are not numbers.
bool parseDecimalInteger(std::string_view text, int32_t& value);

// Removes leading and trailing spaces.
std::string_view trimSpaces(std::string_view text);
