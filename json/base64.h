// Base64 as the blob values of the row form carry it: the standard RFC 4648
// alphabet with "=" padding, broken into lines of 76 characters joined by
// CR LF (no break after the last line).
#ifndef VLQZ_JSON_BASE64_H_
#define VLQZ_JSON_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace vlqz::json {

std::string Base64Lines(std::string_view bytes);

// The same alphabet and padding in one line, as HTTP headers carry it.
std::string Base64(std::string_view bytes);

// Line breaks (CR, LF) are ignored; nullopt for any other malformed text.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace vlqz::json

#endif  // VLQZ_JSON_BASE64_H_
