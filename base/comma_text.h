// Comma text: a list of strings in one line, as the authorised users list is
// kept in the settings file ("NameFilter").
//
// Reading: items are separated by commas or blanks (any character up to and
// including the space); an item in double quotes may contain both, a doubled
// double quote inside it stands for one. A comma at the very end adds an
// empty item.
// Writing: items joined by commas; an item that is empty or contains a
// blank, a control character, a comma or a double quote is written in double
// quotes with inner double quotes doubled.
#ifndef VLQZ_BASE_COMMA_TEXT_H_
#define VLQZ_BASE_COMMA_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace vlqz {

std::vector<std::string> SplitCommaText(std::string_view text);
std::string JoinCommaText(const std::vector<std::string>& items);

}  // namespace vlqz

#endif  // VLQZ_BASE_COMMA_TEXT_H_
