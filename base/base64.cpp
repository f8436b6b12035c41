/*
 * Encodes and decodes through OpenSSL's block functions, which work on groups of 3 bytes and 4
 * characters. The line-broken form cuts up the one-line text; decoding drops those breaks, checks
 * length and characters itself, then trims the bytes that padding stood for.
 */
#include "base/base64.h"

#include <openssl/evp.h>

namespace vlqz {

std::string Base64(std::string_view bytes) {
  // Three bytes, or a shorter last group, become four characters: 100 bytes give 34 groups, 136
  // characters. OpenSSL also writes a closing NUL, which lands on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string Base64Lines(std::string_view bytes) {
  constexpr std::size_t kLine = 76;
  const std::string flat = Base64(bytes);
  if (flat.size() <= kLine) return flat;
  std::string out;
  out.reserve(flat.size() + 2 * (flat.size() / kLine));
  for (std::size_t i = 0; i < flat.size(); i += kLine) {
    // The break goes before each later line, so none follows the last.
    if (i != 0) out += "\r\n";
    out.append(flat, i, kLine);
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') flat += c;
  if (flat.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock accepts inner "=" and blanks; insist on the plain form.
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const char c = flat[i];
    const bool alpha =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // "=" may only be the last character, or the one before it when another "=" follows; "Z==="
    // fails at its first "=".
    const bool pad = c == '=' && i + 2 >= flat.size() && (i + 1 == flat.size() || flat[i + 1] == '=');
    if (!alpha && !pad) return std::nullopt;
  }
  std::string out(flat.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(flat.data()), static_cast<int>(flat.size()));
  if (n < 0) return std::nullopt;
  // OpenSSL counts padding as zero bytes: "Zg==" decodes to 3 bytes, of which 2 are cut.
  std::size_t padding = 0;
  if (!flat.empty() && flat.back() == '=') ++padding;
  if (flat.size() > 1 && flat[flat.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace vlqz
