// Base64: the standard RFC 4648 alphabet with "=" padding.
#ifndef VLQZ_BASE_BASE64_H_
#define VLQZ_BASE_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace vlqz {

// In one line, as HTTP headers carry it.
std::string Base64(std::string_view bytes);

// Broken into lines of 76 characters joined by CR LF (no break after the
// last line), as the blob values of the JSON row form carry it.
std::string Base64Lines(std::string_view bytes);

// Line breaks (CR, LF) are ignored; nullopt for any other malformed text.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace vlqz

#endif  // VLQZ_BASE_BASE64_H_
