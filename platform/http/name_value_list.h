// An ordered list of name=value pairs, as query strings and form bodies give
// them. Lookups ignore the letter case of names and find the first match.
#ifndef VLQZ_PLATFORM_HTTP_NAME_VALUE_LIST_H_
#define VLQZ_PLATFORM_HTTP_NAME_VALUE_LIST_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vlqz::http {

class NameValueList {
 public:
  using Pair = std::pair<std::string, std::string>;

  void Add(std::string name, std::string value) { pairs_.emplace_back(std::move(name), std::move(value)); }
  const std::vector<Pair>& pairs() const { return pairs_; }
  bool empty() const { return pairs_.empty(); }
  std::size_t size() const { return pairs_.size(); }

  // Value of the first pair named `name` (any case); empty when absent.
  std::string Value(std::string_view name) const;
  std::optional<std::string> Find(std::string_view name) const;
  // One "name=value" line per pair, each followed by CR LF.
  std::string Text() const;

  // Parses an application/x-www-form-urlencoded text ("a=1&b=x+y%21").
  static NameValueList ParseUrlEncoded(std::string_view text);

 private:
  std::vector<Pair> pairs_;
};

// Percent-decoding with '+' as blank; malformed escapes are kept as written.
std::string UrlDecode(std::string_view text);

}  // namespace vlqz::http

#endif  // VLQZ_PLATFORM_HTTP_NAME_VALUE_LIST_H_
