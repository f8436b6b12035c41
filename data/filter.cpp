/*
 * Parses a single "field = literal" comparison in one pass from left to right. One index moves
 * through the text; each step starts where the last one stopped, and any mismatch throws an error
 * that quotes the whole expression.
 */
#include "data/filter.h"

#include <charconv>

#include "base/error.h"

namespace vlqz::data {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '!';
}

void SkipBlanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

}  // namespace

FilterExpr ParseFilter(std::string_view expr) {
  // Declared to return a FilterExpr, though it always throws, so that callers can write "return
  // fail()".
  auto fail = [&]() -> FilterExpr { throw Error("Invalid filter expression: " + std::string(expr)); };
  FilterExpr f;
  std::size_t i = 0;
  SkipBlanks(expr, i);
  if (i < expr.size() && (expr[i] == '"' || expr[i] == '[')) {
    const char close = expr[i] == '"' ? '"' : ']';
    // The first closing mark ends the name; there is no escape for it. In "[detail!Qty]=3" it is
    // at 11, so the name is the 10 characters from 1.
    const std::size_t end = expr.find(close, i + 1);
    if (end == std::string_view::npos) return fail();
    f.field = expr.substr(i + 1, end - i - 1);
    i = end + 1;
  } else {
    const std::size_t start = i;
    while (i < expr.size() && IsNameChar(expr[i])) ++i;
    f.field = expr.substr(start, i - start);
  }
  if (f.field.empty()) return fail();
  SkipBlanks(expr, i);
  if (i >= expr.size() || expr[i] != '=') return fail();
  ++i;
  SkipBlanks(expr, i);
  if (i < expr.size() && expr[i] == '\'') {
    // A quote inside the text is written twice.
    f.is_text = true;
    for (++i;; ++i) {
      if (i >= expr.size()) return fail();
      if (expr[i] == '\'') {
        if (i + 1 < expr.size() && expr[i + 1] == '\'') {
          f.text += '\'';
          // Steps over the first quote of the pair; the loop's own increment passes the second.
          ++i;
          continue;
        }
        ++i;
        break;
      }
      f.text += expr[i];
    }
  } else {
    std::size_t start = i;
    if (i < expr.size() && (expr[i] == '-' || expr[i] == '+')) ++i;
    while (i < expr.size() && expr[i] >= '0' && expr[i] <= '9') ++i;
    std::string_view digits = expr.substr(start, i - start);
    // from_chars accepts a leading minus but not a plus.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), f.number);
    // A missing number, a lone sign and a value beyond 64 bits all end here.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return fail();
  }
  SkipBlanks(expr, i);
  // The whole text must be used up: "Id = 3 OR 1=1" stops at the "O".
  if (i != expr.size()) return fail();
  return f;
}

}  // namespace vlqz::data
