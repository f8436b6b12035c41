// Tokenizer for the stored-SQL dialect (templates and the SQL of table "QBE").
//
// Every byte of the input belongs to exactly one token, whitespace and comments
// included, so joining the texts of all tokens gives back the input byte for
// byte. Tokens are views into the input: the input must outlive them.
//
// Recognised, in the dialect's terms:
//  - whitespace (blank, tab, CR, LF, FF, VT);
//  - comments: "-- ..." up to (not including) the line break, and "/* ... */"
//    (not nested);
//  - string literals in single quotes, a doubled quote standing for one;
//  - quoted identifiers in double quotes, a doubled quote standing for one;
//  - identifiers and keywords: a letter, "_" or any byte >= 0x80, followed by
//    letters, digits, "_", "$" or bytes >= 0x80;
//  - numbers: digits with an optional fraction and exponent, or ".5";
//  - named parameters ":Name" (a colon directly followed by an identifier);
//    "::" is an operator, never a parameter;
//  - server names such as "#dummy" ("#" directly followed by an identifier);
//  - punctuation "(", ")", ",", ".", ";" and operators (two-byte ones such as
//    "<=", "<>", "||", "::" as one token, any other byte on its own).
// A string, quoted identifier or block comment that is not closed takes the
// rest of the input and is marked unterminated. No input makes it fail.
#ifndef VLQZ_PLATFORM_DB_SQL_TOKENIZER_H_
#define VLQZ_PLATFORM_DB_SQL_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace vlqz::sql {

enum class TokenKind : std::uint8_t {
  kWhitespace,
  kComment,           // "--" or "/* */", delimiters included
  kString,            // 'text', quotes included
  kQuotedIdentifier,  // "name", quotes included
  kIdentifier,        // names and keywords alike
  kNumber,
  kParameter,  // ":Name", colon included
  kHashName,   // "#dummy", hash included
  kLeftParen,
  kRightParen,
  kComma,
  kDot,
  kSemicolon,
  kOperator,
};

struct Token {
  TokenKind kind;
  bool unterminated = false;  // string, quoted identifier or comment not closed
  std::size_t offset = 0;     // byte offset of text in the input
  std::string_view text;      // exact bytes of the token

  bool Is(TokenKind k) const { return kind == k; }
  // Whitespace and comments: no meaning to the statement.
  bool IsTrivia() const { return kind == TokenKind::kWhitespace || kind == TokenKind::kComment; }
  // An unquoted identifier equal to `word`, ignoring ASCII case.
  bool IsKeyword(std::string_view word) const;
  std::size_t end() const { return offset + text.size(); }
};

// Produces the tokens of `sql` one at a time.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view sql) : sql_(sql) {}

  bool Done() const { return pos_ >= sql_.size(); }
  // The next token. Must not be called when Done().
  Token Next();

 private:
  std::string_view sql_;
  std::size_t pos_ = 0;
};

// All tokens of `sql`, in order.
std::vector<Token> Tokenize(std::string_view sql);

}  // namespace vlqz::sql

#endif  // VLQZ_PLATFORM_DB_SQL_TOKENIZER_H_
