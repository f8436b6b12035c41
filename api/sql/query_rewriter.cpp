/*
 * Wraps a stored SELECT as derived table Q to add a condition, count its rows or cut out a page,
 * working on text and tokens alone. StatementBody is the gate for all three: it accepts one
 * balanced, row-returning statement and cuts what follows its last meaningful token. When it
 * refuses, FilterQuery hands its input back, while Body throws for the count and page functions.
 */
#include "api/sql/query_rewriter.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/db/sql/statements.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::api {

namespace {

using sql::Token;
using sql::TokenKind;

// The text of the one row-returning statement of `text`, from its first byte
// (leading comments included) to its last meaningful token; nullopt when
// `text` does not parse.
std::optional<std::string> StatementBody(std::string_view text) {
  auto statements = sql::SplitStatements(text);
  // The size test comes first, so an empty list is never indexed.
  if (statements.size() != 1 || !sql::ReturnsRows(statements[0])) return std::nullopt;
  std::string_view statement = statements[0];
  int depth = 0;
  std::size_t end = 0;
  for (const Token& t : sql::Tokenize(statement)) {
    if (t.unterminated) return std::nullopt;
    // Trivia leaves `end` where it was: "SELECT 1 -- x" is cut at 8. Otherwise the appended ") AS
    // Q" would fall inside the comment.
    if (t.IsTrivia()) continue;
    if (t.Is(TokenKind::kLeftParen)) ++depth;
    // A total of zero is not enough: "SELECT 1) (" balances, yet its first ")" would close the
    // derived table early.
    if (t.Is(TokenKind::kRightParen) && --depth < 0) return std::nullopt;
    end = t.end();
  }
  if (depth != 0) return std::nullopt;
  return std::string(statement.substr(0, end));
}

std::string Body(std::string_view text) {
  auto body = StatementBody(text);
  if (!body) throw SqlParseError("Unable to parse SQL: not a single SELECT statement");
  return *body;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// True when `value` is exactly one number (optionally negative) or one closed
// string literal, blanks around it allowed.
bool IsSingleLiteral(std::string_view value) {
  // Only blanks are skipped, so a comment counts as a token and "7 --" is refused.
  std::vector<Token> tokens;
  for (const Token& t : sql::Tokenize(value)) {
    if (t.Is(TokenKind::kWhitespace)) continue;
    if (t.unterminated) return false;
    tokens.push_back(t);
  }
  if (tokens.size() == 1) return tokens[0].Is(TokenKind::kNumber) || tokens[0].Is(TokenKind::kString);
  // The minus must touch its number: in "-1" the number starts at 1, where the operator ends; in
  // "- 1" it starts at 2.
  return tokens.size() == 2 && tokens[0].Is(TokenKind::kOperator) && tokens[0].text == "-" &&
         tokens[1].Is(TokenKind::kNumber) && tokens[1].offset == tokens[0].end();
}

struct FilterLine {
  std::string field, op, value;
  bool usable = false;
};

FilterLine ReadFilterLine(std::string_view line) {
  FilterLine f;
  // The caller must have checked for "=". Without one, `eq + 1` wraps to 0 and the whole line
  // would be read as the operator part.
  auto eq = line.find('=');
  f.field = std::string(line.substr(0, eq));
  std::string_view rest = line.substr(eq + 1);
  auto open = rest.find('(');
  if (open == std::string_view::npos) return f;
  f.op = std::string(rest.substr(0, open));
  std::string_view after = rest.substr(open + 1);
  // With no closing parenthesis the value runs to the end of the line, so "A=Like(x" gives "x".
  f.value = std::string(after.substr(0, after.find_first_of("()")));
  f.usable = true;
  return f;
}

}  // namespace

std::vector<std::string> SplitFilterLines(std::string_view filter) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= filter.size()) {
    auto brk = filter.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) brk = filter.size();
    // In "a\r\nb" the piece between the two break characters is empty and is dropped here.
    if (brk > start) lines.emplace_back(filter.substr(start, brk - start));
    start = brk + 1;
  }
  return lines;
}

FilteredQuery FilterQuery(std::string_view sql, const std::vector<std::string>& filter_lines,
                          const std::vector<ResultColumn>& columns) {
  FilteredQuery result;
  // Set first, so the early returns below give back the input with no parameter.
  result.sql = std::string(sql);
  FilterLine filter;
  bool any = false;
  for (const auto& line : filter_lines) {
    if (line.find('=') == std::string::npos) continue;
    filter = ReadFilterLine(line);
    any = true;
  }
  if (!any || !filter.usable) return result;

  const ResultColumn* match = nullptr;
  for (const auto& c : columns) {
    const std::string& key = c.source_column.empty() ? c.name : c.source_column;
    if (!EqualsIgnoreCase(key, filter.field)) continue;
    if (match) return result;  // names more than one column
    match = &c;
  }
  if (!match) return result;

  std::string condition;
  bool bind = false;
  if (EqualsIgnoreCase(filter.op, "Not_Equal")) {
    if (!IsSingleLiteral(filter.value)) return result;
    condition = " <> " + filter.value;
  } else if (EqualsIgnoreCase(filter.op, "Like")) {
    condition = " LIKE :" + std::string(kFilterParamName);
    bind = true;
  } else {
    return result;
  }

  auto body = StatementBody(sql);
  if (!body) return result;
  // The outer query sees only Q's output names, so a match on source column CompanyCounter with
  // alias ID is written Q."ID".
  result.sql = "SELECT * FROM (" + *body + ") AS Q WHERE Q." + QuoteIdentifier(match->name) + condition;
  if (bind) {
    result.has_param = true;
    result.param_name = std::string(kFilterParamName);
    result.param_value = filter.value;
  }
  return result;
}

std::string GetRecordCountQuery(std::string_view sql) {
  return "SELECT Count(*) AS __Counter FROM (" + Body(sql) + ") AS Q";
}

PageWindow ComputePage(int page_number, int batch_size) {
  // Widened before multiplying, as page times size can exceed an int. Page 3 of size 10 starts at
  // 2 * 10 + 1 = 21.
  std::int64_t size = std::max<std::int64_t>(batch_size, 1);
  std::int64_t page = std::max<std::int64_t>(page_number, 1);
  return PageWindow{size, (page - 1) * size + 1};
}

std::string GetRecordSubSetQuery(std::string_view sql, int page_number, int batch_size) {
  std::string body = Body(sql);
  PageWindow w = ComputePage(page_number, batch_size);
  return "SELECT TOP " + std::to_string(w.count) + "," + std::to_string(w.first_row) + " * FROM (" + body + ") AS Q";
}

}  // namespace vlqz::api
