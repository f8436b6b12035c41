/*
 * Walks a folder and returns the first entry that is not a directory and whose name ends in
 * ".pfx".
 */
#include "host/certificate/pfx_discovery.h"

#include <string>
#include <system_error>

namespace vlqz::certificate {

namespace {

bool HasPfxExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (char& c : tail) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return tail == ".pfx";
}

}  // namespace

std::optional<std::filesystem::path> FindFirstPfx(const std::filesystem::path& folder) {
  std::error_code ec;
  // A listing error ends the loop, giving nullopt instead of an exception.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!HasPfxExtension(it->path().filename().string())) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    return it->path();
  }
  return std::nullopt;
}

}  // namespace vlqz::certificate
