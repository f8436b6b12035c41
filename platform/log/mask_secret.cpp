#include <cctype>

#include "platform/log/log.h"

namespace vlqz::log {

namespace {
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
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

}  // namespace vlqz::log
