// Byte-preserving edits of INI text. Setting one key changes only the bytes
// of that key's value (or inserts one line, or appends one section); every
// other byte of the text, comments, blank lines, spacing and line ends
// included, stays as it was.
//
// The text is read with the same rules as the reader (SimpleIni): lines
// starting with ';' or '#' are comments, "[name]" opens a section, a line
// "key=value" is an entry (key and value trimmed), other lines are ignored;
// names match ignoring ASCII case; the first entry of a key wins, and a
// section that appears twice is one section.
#ifndef VLQZ_HOST_SETTINGS_INI_TEXT_H_
#define VLQZ_HOST_SETTINGS_INI_TEXT_H_

#include <string>
#include <string_view>

namespace vlqz::settings {

// Whether `section`, `key` and `value` can be written as one INI line and read
// back unchanged: no line breaks anywhere; a section name that is not empty,
// has no surrounding blanks and no ']'; a key that
// is not empty, has no '=' and no surrounding blanks and does not start with
// '[', ';' or '#'. (Blanks around a value are written but trimmed on reading.)
bool IsWritableEntry(std::string_view section, std::string_view key, std::string_view value);

// `text` with `key` of `section` set to `value`. Inserts the key after the
// section's last entry when missing, appends the section at the end when
// missing. New lines use the text's own line end ("\n" for a text without
// one). Requires IsWritableEntry(section, key, value).
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

}  // namespace vlqz::settings

#endif  // VLQZ_HOST_SETTINGS_INI_TEXT_H_
