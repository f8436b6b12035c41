/*
 * Hides the values of credential fields, either for one name and value or inside the query of a
 * request target. MaskSecret decides which names are secret; MaskSecretQuery splits the query at
 * "&", decodes each name and asks MaskSecret, so both follow one list of names.
 */
#include <cctype>
#include <string>

#include "platform/log/log.h"

namespace vlqz::log {

namespace {
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for a negative char, which bytes above 127 can be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

std::string MaskSecret(std::string_view name, std::string_view value) {
  // "Authorization" carries credentials (Basic: the password, Bearer: a
  // token) whatever its scheme.
  if (EqualsIgnoringCase(name, "password") || EqualsIgnoringCase(name, "apikey") ||
      EqualsIgnoringCase(name, "authorization") || EqualsIgnoringCase(name, "proxy-authorization"))
    return "***";
  return std::string(value);
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query field's name as the server reads it: "+" is a space and "%XX" the
// byte XX, so "api%6Bey" names the same field as "apikey".
std::string DecodeName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '+') {
      out += ' ';
    } else if (name[i] == '%' && i + 2 < name.size() && HexValue(name[i + 1]) >= 0 && HexValue(name[i + 2]) >= 0) {
      // "%6B" gives 6 * 16 + 11 = 107, the letter "k". A "%" without two hex digits after it is
      // copied as it stands.
      out += static_cast<char>(HexValue(name[i + 1]) * 16 + HexValue(name[i + 2]));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}
}  // namespace

// "/q?a=1&api%6Bey=x&b" becomes "/q?a=1&api%6Bey=***&b": the name is decoded for the check only,
// and a field without "=" is copied whole.
std::string MaskSecretQuery(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, question + 1));
  const std::string_view query = target.substr(question + 1);
  for (std::size_t start = 0;;) {
    const std::size_t amp = query.find('&', start);
    // After a trailing "&", start equals the query's size, where substr still gives an empty field
    // instead of throwing.
    const std::string_view field = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const std::size_t eq = field.find('=');
    const std::string_view name = field.substr(0, eq);
    if (eq != std::string_view::npos && MaskSecret(DecodeName(name), "") == "***") {
      out.append(name);
      out += "=***";
    } else {
      out.append(field);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

}  // namespace vlqz::log
