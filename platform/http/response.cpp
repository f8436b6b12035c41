/*
 * Stores and looks up a response's custom headers, matching names without regard to case.
 */
#include "platform/http/response.h"

#include "platform/http/name_value_list.h"

namespace vlqz::http {

// A replaced header keeps its place in the list and the spelling from its first call.
void Response::SetCustomHeader(const std::string& name, std::string value) {
  for (auto& [n, v] : headers_) {
    if (EqualsIgnoreCase(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers_.emplace_back(name, std::move(value));
}

std::string Response::CustomHeader(const std::string& name) const {
  for (const auto& [n, v] : headers_)
    if (EqualsIgnoreCase(n, name)) return v;
  return {};
}

}  // namespace vlqz::http
