/*
 * Splits form-encoded text into pairs, decodes them and finds them again by a linear scan.
 * Splitting comes before decoding, so an escaped '&' or '=' stays inside its value: "a=x%26y"
 * gives the value "x&y".
 */
#include "platform/http/name_value_list.h"
#include "base/text.h"

#include <cctype>

namespace vlqz::http {

std::optional<std::string> NameValueList::Find(std::string_view name) const {
  for (const auto& [n, v] : pairs_)
    if (EqualsIgnoreCase(n, name)) return v;
  return std::nullopt;
}

std::string NameValueList::Value(std::string_view name) const { return Find(name).value_or(""); }

std::string NameValueList::Text() const {
  std::string out;
  for (const auto& [n, v] : pairs_) {
    out += n;
    out += '=';
    out += v;
    out += "\r\n";
  }
  return out;
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      // "%2f" gives 2 * 16 + 15 = 47, which is '/'.
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

NameValueList NameValueList::ParseUrlEncoded(std::string_view text) {
  NameValueList list;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would take the same text
    // forever.
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (part.empty()) continue;
    // Only the first '=' splits: "a=b=c" has the value "b=c".
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos)
      list.Add(UrlDecode(part), "");
    else
      list.Add(UrlDecode(part.substr(0, eq)), UrlDecode(part.substr(eq + 1)));
  }
  return list;
}

}  // namespace vlqz::http
