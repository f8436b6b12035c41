/*
 * Cuts the block between the two tags out of a query and turns it into name and type pairs, which
 * HeaderTypeOf() then searches. The work is done on views into the caller's text until SplitLine()
 * copies both halves, so the returned lines outlive that text. No error is reported: a malformed
 * block gives no lines, and a line without "=" an empty pair.
 */
#include "platform/db/sql/params_header.h"

#include "platform/db/sql/tokenizer.h"

namespace vlqz::sql {

namespace {

constexpr std::string_view kOpenTag = "<params>";
constexpr std::string_view kCloseTag = "</params>";

// Position of the first occurrence of `needle` in `text`, ignoring ASCII case.
std::size_t FindIgnoreCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (EqualsIgnoreCase(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// The bytes are compared as unsigned, because those from 0x80 up, as in UTF-8 text, would be
// negative in a signed char and be trimmed as blanks.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

HeaderLine SplitLine(std::string_view line, HeaderTrim trim) {
  line = Trim(line);
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view name = line.substr(0, eq);
  std::string_view type = line.substr(eq + 1);
  if (trim == HeaderTrim::kNameAndType) {
    name = Trim(name);
    type = Trim(type);
  }
  return HeaderLine{std::string(name), std::string(type)};
}

}  // namespace

std::vector<HeaderLine> ReadParamsHeader(std::string_view sql, HeaderTrim trim) {
  std::vector<HeaderLine> lines;
  const std::size_t open = FindIgnoreCase(sql, kOpenTag);
  if (open == std::string_view::npos) return lines;
  const std::size_t close = FindIgnoreCase(sql, kCloseTag);
  // The second test also keeps the length computed below from wrapping around when the closing tag
  // comes first.
  if (close == std::string_view::npos || close < open + kOpenTag.size()) return lines;

  std::string_view body = sql.substr(open + kOpenTag.size(), close - open - kOpenTag.size());
  while (!body.empty()) {
    const std::size_t br = body.find_first_of("\r\n");
    if (br == std::string_view::npos) {
      lines.push_back(SplitLine(body, trim));
      break;
    }
    lines.push_back(SplitLine(body.substr(0, br), trim));
    // CR LF counts as one break: in "A\r\nB" the break is at 1 and three bytes go. Taken singly,
    // the LF would add an empty line.
    const bool crlf = body[br] == '\r' && br + 1 < body.size() && body[br + 1] == '\n';
    body.remove_prefix(br + (crlf ? 2 : 1));
  }
  return lines;
}

std::optional<std::string> HeaderTypeOf(const std::vector<HeaderLine>& lines, std::string_view name) {
  // Lines without "=" are stored with an empty name, so an empty search name would match them.
  if (name.empty()) return std::nullopt;
  for (const HeaderLine& line : lines) {
    if (EqualsIgnoreCase(line.name, name)) return line.type;
  }
  return std::nullopt;
}

}  // namespace vlqz::sql
