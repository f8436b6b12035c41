// Plain-text helpers shared by every layer. Letter case here is ASCII only:
// names, keys and SQL words are compared the way the database and the
// settings file compare them, whatever the process locale.
#ifndef VLQZ_BASE_TEXT_H_
#define VLQZ_BASE_TEXT_H_

#include <string>
#include <string_view>

namespace vlqz {

// ASCII letters of both cases count as equal; every other byte must match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// `text` with its ASCII letters in lower case.
std::string Lower(std::string_view text);

// The value of the hexadecimal digit `c` (either case), -1 for any other byte.
int HexDigitValue(char c);

enum class HexCase { kUpper, kLower };

// The hexadecimal digit of the low four bits of `value`.
inline char HexDigit(unsigned value, HexCase letters = HexCase::kUpper) {
  return (letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

// Appends the two hexadecimal digits of `byte`, the high one first.
inline void AppendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::kUpper) {
  out += HexDigit(byte >> 4, letters);
  out += HexDigit(byte, letters);
}

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace vlqz

#endif  // VLQZ_BASE_TEXT_H_
