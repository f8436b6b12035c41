/*
 * Cuts SQL text into adjoining tokens that view the input instead of copying it. Next() picks the
 * kind from the first byte, with one byte of lookahead where needed, moves a local cursor past the
 * token and stores it in pos_ at the end, so the next call starts there. Tokenize() repeats this
 * until Done(). Malformed text is not an error: an unclosed construct runs to the end with its
 * flag set.
 */
#include "platform/db/sql/tokenizer.h"
#include "base/text.h"

namespace vlqz::sql {

namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes from 0x80 up count as letters, so a multi-byte UTF-8 character stays in one identifier
// without decoding. The parameter must be unsigned for that comparison to work.
bool IsIdentStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }

bool IsIdentPart(unsigned char c) { return IsIdentStart(c) || IsDigit(c) || c == '$'; }

// Two-byte operators kept as one token.
bool IsTwoByteOperator(char a, char b) {
  switch (a) {
    case '<': return b == '=' || b == '>' || b == '<';
    case '>': return b == '=' || b == '>';
    case '!': return b == '=';
    case '=': return b == '=';
    case '|': return b == '|';
    case ':': return b == ':';
    default: return false;
  }
}

}  // namespace

bool Token::IsKeyword(std::string_view word) const {
  return kind == TokenKind::kIdentifier && EqualsIgnoreCase(text, word);
}

Token Tokenizer::Next() {
  const std::size_t start = pos_;
  const std::size_t n = sql_.size();
  // Reads 0 past the end, so lookahead needs no bounds check. 0 is neither digit, blank nor
  // identifier byte, so the digit loops stop there by themselves.
  const auto at = [&](std::size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(sql_[i]) : 0; };
  TokenKind kind = TokenKind::kOperator;
  bool unterminated = false;
  std::size_t p = start;
  const unsigned char c = at(p);

  // Scans a quoted run closed by `quote`, a doubled quote standing for one.
  const auto scan_quoted = [&](char quote) {
    ++p;
    for (;;) {
      if (p >= n) {
        unterminated = true;
        return;
      }
      if (sql_[p] == quote) {
        // In 'x'' the last two quotes form a pair, so the scan reaches the end and the token is
        // unterminated.
        if (at(p + 1) == static_cast<unsigned char>(quote)) {
          p += 2;
          continue;
        }
        ++p;
        return;
      }
      ++p;
    }
  };
  const auto scan_ident = [&] {
    while (p < n && IsIdentPart(at(p))) ++p;
  };

  if (IsSpace(c)) {
    kind = TokenKind::kWhitespace;
    while (p < n && IsSpace(at(p))) ++p;
  } else if (c == '-' && at(p + 1) == '-') {
    kind = TokenKind::kComment;
    while (p < n && sql_[p] != '\n' && sql_[p] != '\r') ++p;
  } else if (c == '/' && at(p + 1) == '*') {
    kind = TokenKind::kComment;
    const std::size_t close = sql_.find("*/", p + 2);
    if (close == std::string_view::npos) {
      p = n;
      unterminated = true;
    } else {
      p = close + 2;
    }
  } else if (c == '\'') {
    kind = TokenKind::kString;
    scan_quoted('\'');
  } else if (c == '"') {
    kind = TokenKind::kQuotedIdentifier;
    scan_quoted('"');
  } else if (IsIdentStart(c)) {
    kind = TokenKind::kIdentifier;
    scan_ident();
  } else if (IsDigit(c) || (c == '.' && IsDigit(at(p + 1)))) {
    kind = TokenKind::kNumber;
    while (IsDigit(at(p))) ++p;
    if (at(p) == '.') {
      ++p;
      while (IsDigit(at(p))) ++p;
    }
    if (at(p) == 'e' || at(p) == 'E') {
      std::size_t q = p + 1;
      if (at(q) == '+' || at(q) == '-') ++q;
      // The exponent counts only if a digit follows: "2e" gives the number 2 and the identifier e.
      if (IsDigit(at(q))) {
        p = q;
        while (IsDigit(at(p))) ++p;
      }
    }
  } else if (c == ':' && IsIdentStart(at(p + 1))) {
    kind = TokenKind::kParameter;
    ++p;
    scan_ident();
  } else if (c == '#' && IsIdentStart(at(p + 1))) {
    kind = TokenKind::kHashName;
    ++p;
    scan_ident();
  } else {
    switch (c) {
      case '(': kind = TokenKind::kLeftParen; break;
      case ')': kind = TokenKind::kRightParen; break;
      case ',': kind = TokenKind::kComma; break;
      case '.': kind = TokenKind::kDot; break;
      case ';': kind = TokenKind::kSemicolon; break;
      default: kind = TokenKind::kOperator; break;
    }
    // At least one byte is consumed, so Tokenize() always advances. The length test guards the
    // read of the second byte.
    p += (kind == TokenKind::kOperator && p + 1 < n && IsTwoByteOperator(sql_[p], sql_[p + 1])) ? 2 : 1;
  }

  pos_ = p;
  return Token{kind, unterminated, start, sql_.substr(start, p - start)};
}

std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  tokens.reserve(sql.size() / 4 + 1);
  Tokenizer tokenizer(sql);
  while (!tokenizer.Done()) tokens.push_back(tokenizer.Next());
  return tokens;
}

}  // namespace vlqz::sql
