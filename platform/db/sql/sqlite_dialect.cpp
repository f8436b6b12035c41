#include "platform/db/sql/sqlite_dialect.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/error.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::sql {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A replacement of the bytes [begin, end) of the input; begin == end inserts.
struct Edit {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// 8-4-4-4-12 hexadecimal digits without braces.
bool IsBareGuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}

// The GUID literal's text as SQLite compares it: braced upper-case text.
std::string GuidLiteral(std::string_view quoted) {
  std::string body(quoted.substr(1, quoted.size() - 2));
  for (char& c : body) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  if (IsBareGuid(body)) body = "{" + body + "}";
  return "'" + body + "'";
}

// The row to start from, counted from 1, as an SQLite OFFSET expression.
std::string OffsetFromStartRow(std::string_view start) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(start.data(), start.data() + start.size(), value);
  if (ec == std::errc() && end == start.data() + start.size()) {
    return std::to_string(value > 1 ? value - 1 : 0);
  }
  // A parameter or a number too large or not whole: SQLite treats a negative
  // OFFSET as zero.
  return "(" + std::string(start) + ") - 1";
}

class Translator {
 public:
  explicit Translator(std::string_view sql) : sql_(sql), tokens_(Tokenize(sql)) {}

  std::string Run() {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const Token& t = tokens_[i];
      if (t.IsTrivia() || t.offset < consumed_) continue;
      if (t.kind != TokenKind::kIdentifier) continue;
      if (t.IsKeyword("GUID")) {
        GuidAt(i);
      } else if (t.IsKeyword("SELECT")) {
        if (!LastAutoIncAt(i)) TopAt(i);
      } else if (t.IsKeyword("TRUE") || t.IsKeyword("FALSE")) {
        BooleanAt(i);
      }
    }
    return Apply();
  }

 private:
  std::size_t NextSignificant(std::size_t i) const {
    if (i == kNone) return kNone;
    for (++i; i < tokens_.size(); ++i) {
      if (!tokens_[i].IsTrivia()) return i;
    }
    return kNone;
  }
  std::size_t PrevSignificant(std::size_t i) const {
    while (i-- > 0) {
      if (!tokens_[i].IsTrivia()) return i;
    }
    return kNone;
  }
  bool KindAt(std::size_t i, TokenKind kind) const { return i != kNone && tokens_[i].Is(kind); }
  bool KeywordAt(std::size_t i, std::string_view word) const { return i != kNone && tokens_[i].IsKeyword(word); }
  void Replace(std::size_t first, std::size_t last, std::string text) {
    edits_.push_back({tokens_[first].offset, tokens_[last].end(), std::move(text)});
    consumed_ = tokens_[last].end();
  }

  // GUID'...' -> '...' in braced upper case.
  void GuidAt(std::size_t i) {
    if (KindAt(PrevSignificant(i), TokenKind::kDot)) return;  // a column named GUID
    const std::size_t s = NextSignificant(i);
    if (!KindAt(s, TokenKind::kString) || tokens_[s].unterminated) return;
    Replace(i, s, GuidLiteral(tokens_[s].text));
  }

  // SELECT LASTAUTOINC FROM #dummy -> SELECT last_insert_rowid()
  bool LastAutoIncAt(std::size_t i) {
    const std::size_t value = NextSignificant(i);
    const std::size_t from = NextSignificant(value);
    const std::size_t table = NextSignificant(from);
    if (!KeywordAt(value, "LASTAUTOINC") || !KeywordAt(from, "FROM") || !KindAt(table, TokenKind::kHashName) ||
        !EqualsIgnoreCase(tokens_[table].text, "#dummy")) {
      return false;
    }
    const bool subquery =
        KindAt(PrevSignificant(i), TokenKind::kLeftParen) && KindAt(NextSignificant(table), TokenKind::kRightParen);
    std::string text = "SELECT last_insert_rowid()";
    if (!subquery) text += " AS " + std::string(tokens_[value].text);
    Replace(i, table, std::move(text));
    return true;
  }

  // SELECT [DISTINCT|ALL] TOP n[,m] ... -> SELECT [DISTINCT|ALL] ... LIMIT n [OFFSET m-1]
  void TopAt(std::size_t select) {
    std::size_t top = NextSignificant(select);
    if (KeywordAt(top, "DISTINCT") || KeywordAt(top, "ALL")) top = NextSignificant(top);
    if (!KeywordAt(top, "TOP")) return;
    const auto is_value = [&](std::size_t k) {
      return KindAt(k, TokenKind::kNumber) || KindAt(k, TokenKind::kParameter);
    };
    const std::size_t count = NextSignificant(top);
    if (!is_value(count)) return;
    std::size_t last = count;
    std::size_t start = kNone;
    const std::size_t comma = NextSignificant(count);
    if (KindAt(comma, TokenKind::kComma) && is_value(NextSignificant(comma))) {
      start = NextSignificant(comma);
      last = start;
    }

    // Drop "TOP n[,m]" with the blank after it, unless the SELECT ends there.
    const std::size_t insert_at = EndOfSelect(last);
    std::size_t drop_end = tokens_[last].end();
    if (last + 1 < tokens_.size() && tokens_[last + 1].Is(TokenKind::kWhitespace) &&
        tokens_[last + 1].end() <= insert_at) {
      drop_end = tokens_[last + 1].end();
    }
    edits_.push_back({tokens_[top].offset, drop_end, std::string()});

    std::string limit = " LIMIT " + std::string(tokens_[count].text);
    if (start != kNone) limit += " OFFSET " + OffsetFromStartRow(tokens_[start].text);
    edits_.push_back({insert_at, insert_at, std::move(limit)});
    consumed_ = tokens_[last].end();
  }

  // The byte after the last meaningful token of the SELECT whose TOP clause
  // ends at token `from`: the SELECT ends at the ")" that closes its
  // subquery, at a ";" or at the end of the text.
  std::size_t EndOfSelect(std::size_t from) const {
    int depth = 0;
    std::size_t end = tokens_[from].end();
    for (std::size_t k = from + 1; k < tokens_.size(); ++k) {
      const Token& t = tokens_[k];
      if (t.IsTrivia()) continue;
      if (t.Is(TokenKind::kLeftParen)) {
        ++depth;
      } else if (t.Is(TokenKind::kRightParen)) {
        if (depth == 0) break;
        --depth;
      } else if (t.Is(TokenKind::kSemicolon) && depth == 0) {
        break;
      }
      end = t.end();
    }
    return end;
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

  std::string Apply() {
    std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
      return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    std::string out;
    out.reserve(sql_.size() + 32 * edits_.size());
    std::size_t pos = 0;
    for (const Edit& e : edits_) {
      if (e.begin < pos) continue;  // edits never overlap; never read outside
      out.append(sql_.substr(pos, e.begin - pos));
      out.append(e.text);
      pos = e.end;
    }
    out.append(sql_.substr(pos));
    return out;
  }

  std::string_view sql_;
  std::vector<Token> tokens_;
  std::vector<Edit> edits_;
  std::size_t consumed_ = 0;  // bytes before this are covered by an edit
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
