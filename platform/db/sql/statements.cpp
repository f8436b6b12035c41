/*
 * Answers statement-level questions from the token stream, so a ";" or a keyword inside a string,
 * quoted identifier or comment is not mistaken for a real one. Splitting walks the script once and
 * cuts views out of it; classifying stops at the first token that settles the answer. Quoting
 * works on plain characters and needs no tokens.
 */
#include "platform/db/sql/statements.h"

#include "platform/db/sql/tokenizer.h"

namespace vlqz::sql {

std::vector<std::string_view> SplitStatements(std::string_view script) {
  std::vector<std::string_view> statements;
  std::size_t begin = 0;
  bool has_content = false;
  // Keeps the piece from `begin` to `end` only if a meaningful token was seen in it, so ";;" adds
  // nothing. The caller moves `begin` past the ";".
  const auto flush = [&](std::size_t end) {
    if (has_content) statements.push_back(script.substr(begin, end - begin));
    has_content = false;
  };
  Tokenizer tokenizer(script);
  while (!tokenizer.Done()) {
    const Token token = tokenizer.Next();
    if (token.Is(TokenKind::kSemicolon)) {
      flush(token.offset);
      begin = token.end();
    } else if (!token.IsTrivia()) {
      has_content = true;
    }
  }
  // The last statement needs no closing ";".
  flush(script.size());
  return statements;
}

bool ReturnsRows(std::string_view statement) {
  Tokenizer tokenizer(statement);
  bool in_with = false;
  int depth = 0;
  while (!tokenizer.Done()) {
    const Token token = tokenizer.Next();
    if (token.IsTrivia()) continue;
    if (token.Is(TokenKind::kLeftParen)) {
      ++depth;
      continue;
    }
    if (token.Is(TokenKind::kRightParen)) {
      --depth;
      continue;
    }
    if (!in_with) {
      if (token.IsKeyword("WITH")) {
        in_with = true;
        // Forgets parentheses opened before WITH, so that in "(WITH a AS (SELECT 1) SELECT ...)"
        // the main SELECT is still met at depth 0.
        depth = 0;
        continue;
      }
      return token.IsKeyword("SELECT") || token.IsKeyword("VALUES");
    }
    // Inside WITH: the bodies of the common table expressions are in
    // parentheses; the first keyword outside them that starts a statement is
    // the main one.
    if (depth > 0) continue;
    if (token.IsKeyword("SELECT") || token.IsKeyword("VALUES")) return true;
    if (token.IsKeyword("INSERT") || token.IsKeyword("UPDATE") || token.IsKeyword("DELETE") ||
        token.IsKeyword("REPLACE")) {
      return false;
    }
  }
  return false;
}

namespace {

// `text` between two `quote` characters, each inner one doubled.
std::string Quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string QuoteName(std::string_view name) { return Quoted(name, '"'); }

std::string QuoteText(std::string_view text) { return Quoted(text, '\''); }

}  // namespace vlqz::sql
