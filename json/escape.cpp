#include "json/escape.h"

#include <cstdint>

#include "base/text.h"

namespace vlqz::json {
namespace {

void AppendU(std::string& out, std::uint32_t unit, std::string_view prefix) {
  out += prefix;
  AppendHexByte(out, static_cast<unsigned char>(unit >> 8));
  AppendHexByte(out, static_cast<unsigned char>(unit));
}

// Decodes one UTF-8 sequence at text[i] (a byte >= 0x80). Returns the code
// point and sets `len`; an invalid sequence gives its first byte, len 1.
std::uint32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t& len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = b(0);
  std::uint32_t cp = 0;
  std::size_t n = 0;
  std::uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  }
  if (n == 0 || i + n > text.size()) {
    len = 1;
    return c;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) {
      len = 1;
      return c;
    }
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    len = 1;
    return c;
  }
  len = n;
  return cp;
}

// Appends each UTF-16 code unit of the character starting at text[i] as a
// \uXXXX group behind `prefix`; returns the bytes consumed.
std::size_t AppendNonAscii(std::string& out, std::string_view text, std::size_t i, std::string_view prefix) {
  std::size_t len = 1;
  const std::uint32_t cp = DecodeUtf8(text, i, len);
  if (cp >= 0x10000) {
    const std::uint32_t v = cp - 0x10000;
    AppendU(out, 0xD800 + (v >> 10), prefix);
    AppendU(out, 0xDC00 + (v & 0x3FF), prefix);
  } else {
    AppendU(out, cp, prefix);
  }
  return len;
}

// The escaping of one code unit below 128, or "" when it stays as it is.
// `twice`: the writer's escaping applied to the result as well.
std::string_view ShortEscape(unsigned char c, bool twice) {
  switch (c) {
    case 8: return twice ? "\\\\b" : "\\b";
    case 9: return twice ? "\\\\t" : "\\t";
    case 10: return twice ? "\\\\n" : "\\n";
    case 12: return twice ? "\\\\f" : "\\f";
    case 13: return twice ? "\\\\r" : "\\r";
    case '/': return twice ? "\\\\\\/" : "\\/";
    case '\\': return twice ? "\\\\\\\\" : "\\\\";
    default: return {};
  }
}

// Per byte: 1 where AppendValueEscaped copies it as it is. The writer's form
// (twice) escapes the quote as well.
constexpr auto kPlain = [] {
  struct Table {
    unsigned char once[256]{}, twice[256]{};
  } t;
  for (int c = 32; c < 128; ++c) t.once[c] = t.twice[c] = 1;
  t.once[static_cast<unsigned char>('/')] = t.twice[static_cast<unsigned char>('/')] = 0;
  t.once[static_cast<unsigned char>('\\')] = t.twice[static_cast<unsigned char>('\\')] = 0;
  t.twice[static_cast<unsigned char>('"')] = 0;
  return t;
}();

void AppendValueEscaped(std::string& out, std::string_view text, bool twice) {
  const std::string_view u_prefix = twice ? "\\\\u" : "\\u";
  const unsigned char* plain = twice ? kPlain.twice : kPlain.once;
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain[c]) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (c >= 128) {
      i += AppendNonAscii(out, text, i, u_prefix);
    } else if (c == '"') {
      out += "\\\"";
      ++i;
    } else if (auto e = ShortEscape(c, twice); !e.empty()) {
      out += e;
      ++i;
    } else {
      AppendU(out, c, u_prefix);
      ++i;
    }
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

std::string EscapeJSON(std::string_view aValue, bool NoCRLF) {
  std::string out;
  out.reserve(aValue.size() + 8);
  std::size_t i = 0;
  while (i < aValue.size()) {
    const auto c = static_cast<unsigned char>(aValue[i]);
    if (c >= 128) {
      i += AppendNonAscii(out, aValue, i, "\\u");
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\\': out += "\\\\"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 12: out += "\\f"; break;
      case 10: out += NoCRLF ? "  " : "\\n"; break;
      case 13: out += NoCRLF ? "  " : "\\r"; break;
      default:
        if (c < 32) {
          AppendU(out, c, "\\u");
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

std::string ValueEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendValueEscaped(out, text, false);
  return out;
}

void AppendValueEscapedForWriter(std::string& out, std::string_view text) { AppendValueEscaped(out, text, true); }

}  // namespace vlqz::json
