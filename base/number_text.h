// Numbers read from text the request, the settings file or the database gave:
// decimal, C locale, surrounding blanks and tabs allowed.
#ifndef VLQZ_BASE_NUMBER_TEXT_H_
#define VLQZ_BASE_NUMBER_TEXT_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace vlqz {

// The whole text as a decimal integer (a leading '+' allowed); nullopt else.
std::optional<std::int64_t> ParseInt64(std::string_view text);
// The whole text as a number with a full stop; nullopt else.
std::optional<double> ParseDouble(std::string_view text);

// A 32-bit signed decimal integer. Throws
// vlqz::Error("'<text>' is not a valid integer value").
std::int32_t ReadInt32(std::string_view text);

}  // namespace vlqz

#endif  // VLQZ_BASE_NUMBER_TEXT_H_
