/*
 * Edits INI text by byte offsets instead of rebuilding it, so whatever is not replaced is copied
 * through as it was. SetIniValue splits the text into lines and classifies them in order while it
 * tracks the current section. A match splices the new value over the old one; otherwise the scan
 * has noted where a new line belongs, or that the section is absent. Nothing is kept between
 * calls. IsWritableEntry holds the preconditions, which SetIniValue relies on without testing
 * them.
 */
#include "host/settings/ini_text.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "base/text.h"

namespace vlqz::settings {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of the text: [begin, content_end) is its content, [content_end,
// end) its line break ("\r\n", "\n", "\r" or nothing at the end of the text).
struct Line {
  std::size_t begin;
  std::size_t content_end;
  std::size_t end;
};

// The lines cover the text without gaps, each beginning where the one before ended. "a\r\nb" gives
// {0, 1, 3} and {3, 4, 4}. A final break opens no extra empty line, and an empty text gives no
// lines.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t stop = pos;
    while (stop < text.size() && !IsLineBreak(text[stop])) ++stop;
    std::size_t end = stop;
    if (end < text.size()) {
      // "\r\n" has to count as one break, or an empty line would appear between its two characters
      // and LineBreakOf would return "\r" alone.
      end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    }
    lines.push_back({pos, stop, end});
    pos = end;
  }
  return lines;
}

enum class Kind { kOther, kSection, kEntry };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;        // section or key name, trimmed
  std::size_t value_begin = 0;  // entries: offset of the value in the line
  std::size_t value_end = 0;    // entries: end of the value, blanks trimmed
};

Parsed ParseLine(std::string_view line) {
  Parsed p;
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  // The size test comes first because on a blank line i is already past the last character.
  if (i == line.size() || line[i] == ';' || line[i] == '#') return p;
  if (line[i] == '[') {
    std::size_t close = line.find(']', i + 1);
    // An unclosed header stays kOther, so the section before it simply continues.
    if (close == std::string_view::npos) return p;
    p.kind = Kind::kSection;
    p.name = Trim(line.substr(i + 1, close - i - 1));
    return p;
  }
  std::size_t eq = line.find('=', i);
  if (eq == std::string_view::npos || eq == i) return p;
  p.kind = Kind::kEntry;
  p.name = Trim(line.substr(i, eq - i));
  // For "  Port  =  10055   " the value range is [11, 16), so the blanks on both sides survive a
  // replacement. A value of blanks only gives an empty range at the end of the line.
  std::size_t v = eq + 1;
  while (v < line.size() && IsBlank(line[v])) ++v;
  std::size_t e = line.size();
  while (e > v && IsBlank(line[e - 1])) --e;
  p.value_begin = v;
  p.value_end = e;
  return p;
}

// The first break found decides, even in a text that mixes them. The offsets in `lines` must count
// from the start of `text`.
std::string LineBreakOf(std::string_view text, const std::vector<Line>& lines) {
  for (const Line& l : lines)
    if (l.end > l.content_end) return std::string(text.substr(l.content_end, l.end - l.content_end));
  return "\n";
}

}  // namespace

bool IsWritableEntry(std::string_view section, std::string_view key, std::string_view value) {
  auto has_break = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  if (has_break(section) || has_break(key) || has_break(value)) return false;
  if (section.empty() || Trim(section) != section) return false;
  if (section.find(']') != std::string_view::npos) return false;
  if (key.empty() || Trim(key) != key || key.find('=') != std::string_view::npos) return false;
  // front() needs the empty key to have been rejected above.
  return key.front() != '[' && key.front() != ';' && key.front() != '#';
}

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  // A UTF-8 byte order mark belongs to no line.
  std::size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::vector<Line> lines = SplitLines(text.substr(start));
  // Shifts the offsets back to the whole text; otherwise edits behind a byte order mark would land
  // three bytes early.
  for (Line& l : lines) l.begin += start, l.content_end += start, l.end += start;

  bool in_section = false;                  // inside a header of `section`
  bool in_first_occurrence = false;         // inside its first header
  std::optional<std::size_t> insert_after;  // the first occurrence's last line
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    Parsed p = ParseLine(text.substr(l.begin, l.content_end - l.begin));
    if (p.kind == Kind::kSection) {
      in_section = EqualsIgnoreCase(p.name, section);
      // insert_after is still empty only at the first matching header, so a repeated section never
      // moves the insertion point.
      in_first_occurrence = in_section && !insert_after;
      if (in_first_occurrence) insert_after = n;
      continue;
    }
    if (p.kind != Kind::kEntry || !in_section) continue;
    // Only entries advance the point, which keeps a new key above the blank lines and comments
    // that trail the section.
    if (in_first_occurrence) insert_after = n;
    if (EqualsIgnoreCase(p.name, key)) {
      std::string out(text.substr(0, l.begin + p.value_begin));
      out.append(value);
      out.append(text.substr(l.begin + p.value_end));
      return out;
    }
  }

  std::string eol = LineBreakOf(text, lines);
  std::string entry = std::string(key) + "=" + std::string(value) + eol;
  // Reached only when no occurrence of the section holds the key.
  if (insert_after) {
    const Line& after = lines[*insert_after];
    std::string out(text.substr(0, after.end));
    if (after.end == after.content_end) out.append(eol);  // it ended the text
    out.append(entry);
    out.append(text.substr(after.end));
    return out;
  }
  std::string out(text);
  if (!out.empty() && !IsLineBreak(out.back())) out.append(eol);
  out.append("[").append(section).append("]").append(eol);
  out.append(entry);
  return out;
}

}  // namespace vlqz::settings
