/*
 * Re-encodes a response body as UTF-8 when its Content-Type names Latin-1 or ASCII, and otherwise
 * returns the bytes unchanged.
 */
#include "webhooks/delivery/response_text.h"
#include "base/text.h"

#include <algorithm>
#include <cctype>

namespace vlqz::webhooks {

namespace {

// The charset parameter of a Content-Type value, lower-cased, without quotes.
std::string Charset(std::string_view content_type) {
  std::string lower = Lower(content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return "";
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '"' && c != '\''; };
  value.erase(value.begin(), std::find_if(value.begin(), value.end(), not_space));
  // base() of the reverse match points just past the last character to keep, so "latin1" in quotes
  // loses the closing one here.
  value.erase(std::find_if(value.rbegin(), value.rend(), not_space).base(), value.end());
  return value;
}

bool IsLatin1(const std::string& charset) {
  return charset == "iso-8859-1" || charset == "latin1" || charset == "iso_8859-1" || charset == "us-ascii" ||
         charset == "ascii";
}

}  // namespace

std::string ResponseText(std::string_view body, std::string_view content_type) {
  if (!IsLatin1(Charset(content_type))) return std::string(body);
  std::string out;
  out.reserve(body.size());
  // The loop variable must be unsigned: as a signed char, 0xE9 would be negative and pass the
  // ASCII test.
  for (unsigned char c : body) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A Latin-1 byte equals its code point, so two bytes suffice: 0xE9 gives 0xC0 | 3 = 0xC3,
      // then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace vlqz::webhooks
