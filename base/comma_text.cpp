/*
 * Splits one line of comma text into its items and joins items back into such a line.
 * SplitCommaText walks the text with a single position, which ReadQuoted moves past each quoted
 * item. JoinCommaText quotes whatever would otherwise be cut or lost, so splitting its result
 * gives the same items again.
 */
#include "base/comma_text.h"

namespace vlqz {

namespace {

constexpr char kQuote = '"';
constexpr char kDelimiter = ',';

bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

// Reads a quoted item starting at the opening quote; `pos` ends after the
// closing quote (or at the end of the text when it is missing).
std::string ReadQuoted(std::string_view text, std::size_t& pos) {
  std::string item;
  ++pos;  // opening quote
  while (pos < text.size()) {
    char c = text[pos++];
    if (c != kQuote) {
      item += c;
    } else if (pos < text.size() && text[pos] == kQuote) {
      // A doubled quote stands for one and the item goes on; a single quote ends it.
      item += kQuote;
      ++pos;
    } else {
      break;
    }
  }
  return item;
}

bool NeedsQuotes(const std::string& item) {
  // Unquoted, a lone empty item would be written as an empty text, which reads back as no items at
  // all.
  if (item.empty()) return true;
  for (char c : item)
    if (static_cast<unsigned char>(c) <= ' ' || c == kQuote || c == kDelimiter) return true;
  return false;
}

}  // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  auto skip_blanks = [&] {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  };
  skip_blanks();
  while (pos < text.size()) {
    if (text[pos] == kQuote) {
      items.push_back(ReadQuoted(text, pos));
    } else {
      std::size_t start = pos;
      while (pos < text.size() && static_cast<unsigned char>(text[pos]) > ' ' && text[pos] != kDelimiter) ++pos;
      items.emplace_back(text.substr(start, pos - start));
    }
    skip_blanks();
    if (pos < text.size() && text[pos] == kDelimiter) {
      // The loop ends after this comma, so the empty item is added here: "x," gives "x" and "".
      // With a blank after the comma, none is added.
      if (pos + 1 == text.size()) items.emplace_back();
      ++pos;
      skip_blanks();
    }
  }
  return items;
}

std::string JoinCommaText(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += kDelimiter;
    const std::string& item = items[i];
    if (!NeedsQuotes(item)) {
      text += item;
      continue;
    }
    text += kQuote;
    for (char c : item) {
      if (c == kQuote) text += kQuote;
      text += c;
    }
    text += kQuote;
  }
  return text;
}

}  // namespace vlqz
