/*
 * Reads whole texts as numbers: ParseWhole does the work for both parsers, and ReadInt32 adds the
 * range check and the error.
 */
#include "base/number_text.h"

#include <charconv>
#include <limits>
#include <string>

#include "base/error.h"

namespace vlqz {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parses the whole of `text` (after trimming and one leading '+') as T.
template <typename T>
std::optional<T> ParseWhole(std::string_view text) {
  text = Trim(text);
  // std::from_chars does not accept a leading plus, so it is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end must be reached: "12abc" yields 12 but stops at the "a" and is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::int64_t> ParseInt64(std::string_view text) { return ParseWhole<std::int64_t>(text); }

std::optional<double> ParseDouble(std::string_view text) { return ParseWhole<double>(text); }

std::int32_t ReadInt32(std::string_view text) {
  auto v = ParseInt64(text);
  // 2147483648 still parses as 64 bits and fails only on the range, with the same message as text
  // that is no number.
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    throw Error("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<std::int32_t>(*v);
}

}  // namespace vlqz
