#include "platform/db/sql/sqlite_dialect.h"

#include "base/error.h"
#include "platform/db/sql/dialect_rewriter.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::sql {

namespace {

// SQLite's side of the shared walk, plus TRUE and FALSE as numbers.
class Translator : public DialectRewriter {
 public:
  explicit Translator(std::string_view sql) : DialectRewriter(sql) {}

  std::string Run() {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const Token& t = tokens_[i];
      if (t.IsTrivia() || Consumed(i)) continue;
      if (t.kind != TokenKind::kIdentifier) continue;
      if (t.IsKeyword("GUID")) {
        GuidAt(i);
      } else if (t.IsKeyword("SELECT")) {
        SelectAt(i);
      } else if (t.IsKeyword("TRUE") || t.IsKeyword("FALSE")) {
        BooleanAt(i);
      }
    }
    return Apply();
  }

 private:
  // GUIDs are stored and compared as braced upper-case text.
  std::string GuidLiteral(std::string_view quoted) override {
    std::string body(quoted.substr(1, quoted.size() - 2));
    for (char& c : body) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    if (IsBareGuid(body)) body = "{" + body + "}";
    return "'" + body + "'";
  }
  std::string LastInsertedKey() override { return "last_insert_rowid()"; }
  std::string AliasName(std::string_view name) override { return std::string(name); }
  std::string RowCountText(std::size_t k) override { return std::string(tokens_[k].text); }
  std::string StartRowOffsetText(std::size_t k) override {
    const std::string_view start = tokens_[k].text;
    if (const auto offset = OffsetOfStartRow(start)) return std::to_string(*offset);
    // A parameter or a number too large or not whole: SQLite treats a negative
    // OFFSET as zero.
    return "(" + std::string(start) + ") - 1";
  }

  void BooleanAt(std::size_t i) {
    const std::size_t prev = PrevSignificant(i);
    // t.True is a column and AS True an alias: only the bare keyword is a value.
    if (KindAt(prev, TokenKind::kDot) || KeywordAt(prev, "AS") || KindAt(NextSignificant(i), TokenKind::kDot)) {
      return;
    }
    // "x IS TRUE" holds for every non-zero x, "x IS 1" only for 1: SQLite
    // knows the keywords there, so they stay.
    if (KeywordAt(prev, "IS") || (KeywordAt(prev, "NOT") && KeywordAt(PrevSignificant(prev), "IS"))) {
      return;
    }
    Replace(i, i, tokens_[i].IsKeyword("TRUE") ? "1" : "0");
  }
};

}  // namespace

std::string TranslateForSqlite(std::string_view sql) { return Translator(sql).Run(); }

std::string ApplyLimit(std::string_view statement, std::int64_t count, std::int64_t offset) {
  if (count < 0 || offset < 0) throw Error("Invalid row limit");
  std::size_t end = 0;
  Tokenizer tokenizer(statement);
  while (!tokenizer.Done()) {
    const Token t = tokenizer.Next();
    if (!t.IsTrivia() && !t.Is(TokenKind::kSemicolon)) end = t.end();
  }
  std::string out(statement.substr(0, end));
  out += " LIMIT " + std::to_string(count) + " OFFSET " + std::to_string(offset);
  out.append(statement.substr(end));
  return out;
}

}  // namespace vlqz::sql
