// The two escapings of text that the JSON forms apply on top of the writer's.
//
// Both work on UTF-16 code units: a character above 127 becomes "\u" and four
// upper-case hexadecimal digits, one such group per code unit (a character
// outside the basic plane gives its two surrogates). Input is UTF-8; a byte
// that is not part of a valid UTF-8 sequence counts as the code unit of the
// same number.
#ifndef VLQZ_JSON_ESCAPE_H_
#define VLQZ_JSON_ESCAPE_H_

#include <string>
#include <string_view>

namespace vlqz::json {

// Makes a message safe to splice between double quotes of the error array:
//   " / \  -> preceded by a backslash
//   8 -> \b   9 -> \t   12 -> \f
//   10, 13 -> two blanks each when NoCRLF, else \n and \r
//   other code units below 32 and above 127 -> \uXXXX
std::string EscapeJSON(std::string_view aValue, bool NoCRLF);

// Value escaping of string-type field values, before the writer escapes the
// result again:
//   8 -> \b   9 -> \t   10 -> \n   12 -> \f   13 -> \r
//   other code units below 32 and above 127 -> \uXXXX
//   / -> \/   \ -> \\     (the double quote is left alone)
std::string ValueEscape(std::string_view text);

// Appends the writer's escaping of ValueEscape(text) in one pass: what a row
// object holds between the quotes of a string-type value.
void AppendValueEscapedForWriter(std::string& out, std::string_view text);

}  // namespace vlqz::json

#endif  // VLQZ_JSON_ESCAPE_H_
