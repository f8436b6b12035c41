/*
 * Recognises the constructs both engines rewrite alike and records them as edits, which Apply()
 * merges into the input at the end. The tokens stay as they were read, so offsets refer to the
 * original text and edits may be recorded in any order. The text that differs per engine comes
 * from the hooks, called while an edit is built. Replace() also sets consumed_, by which a walk
 * from left to right knows what to skip; Insert() and Erase() leave it alone.
 */
#include "platform/db/sql/dialect_rewriter.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace vlqz::sql {

bool IsBareGuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23; the last 12 digits
    // fill 24 to 35.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : HexDigitValue(text[i]) < 0) return false;
  }
  return true;
}

std::optional<long long> OffsetOfStartRow(std::string_view start) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(start.data(), start.data() + start.size(), value);
  // from_chars stops at the first character it cannot use, so the check on the end rejects "10.5"
  // and a parameter; a number too large for long long sets ec.
  if (ec != std::errc() || end != start.data() + start.size()) return std::nullopt;
  // Row 11 gives 10; rows 1, 0 and -5 give 0.
  return value > 1 ? value - 1 : 0;
}

DialectRewriter::DialectRewriter(std::string_view sql) : sql_(sql), tokens_(Tokenize(sql)) {}

std::size_t DialectRewriter::NextSignificant(std::size_t i) const {
  for (i = i == kNone ? 0 : i + 1; i < tokens_.size(); ++i) {
    if (!tokens_[i].IsTrivia()) return i;
  }
  return kNone;
}

std::size_t DialectRewriter::PrevSignificant(std::size_t i) const {
  // Without this test the loop would count down from the largest index and read outside tokens_.
  if (i == kNone) return kNone;
  while (i-- > 0) {
    if (!tokens_[i].IsTrivia()) return i;
  }
  return kNone;
}

void DialectRewriter::Replace(std::size_t first, std::size_t last, std::string text) {
  edits_.push_back({tokens_[first].offset, tokens_[last].end(), std::move(text)});
  // This sets the mark even when it moves back, so a walk that relies on Consumed() must replace
  // tokens in ascending order.
  consumed_ = tokens_[last].end();
}

bool DialectRewriter::GuidAt(std::size_t i) {
  if (KindAt(PrevSignificant(i), TokenKind::kDot)) return false;  // a column named GUID
  const std::size_t s = NextSignificant(i);
  if (!KindAt(s, TokenKind::kString)) return false;
  if (!tokens_[s].unterminated) Replace(i, s, GuidLiteral(tokens_[s].text));
  return true;
}

void DialectRewriter::SelectAt(std::size_t select) {
  if (!LastAutoIncAt(select)) TopAt(select);
}

// SELECT LASTAUTOINC FROM #dummy -> SELECT <last inserted key>
bool DialectRewriter::LastAutoIncAt(std::size_t select) {
  const std::size_t value = NextSignificant(select);
  const std::size_t from = NextSignificant(value);
  const std::size_t table = NextSignificant(from);
  // When the text ends early, NextSignificant(kNone) starts again at the first token. The tests on
  // value and from must therefore hold before table means anything.
  if (!KeywordAt(value, "LASTAUTOINC") || !KeywordAt(from, "FROM") || !KindAt(table, TokenKind::kHashName) ||
      !EqualsIgnoreCase(tokens_[table].text, "#dummy")) {
    return false;
  }
  const bool subquery =
      KindAt(PrevSignificant(select), TokenKind::kLeftParen) && KindAt(NextSignificant(table), TokenKind::kRightParen);
  std::string text = "SELECT " + LastInsertedKey();
  if (!subquery) text += " AS " + AliasName(tokens_[value].text);
  Replace(select, table, std::move(text));
  return true;
}

// SELECT [DISTINCT|ALL] TOP n[,m] ... -> SELECT [DISTINCT|ALL] ... LIMIT n [OFFSET m-1]
void DialectRewriter::TopAt(std::size_t select) {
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
  // If the SELECT ends right after the count, the LIMIT goes in at that byte. Dropping the blank
  // as well would make the two edits overlap, and Apply() would skip the LIMIT.
  if (last + 1 < tokens_.size() && tokens_[last + 1].Is(TokenKind::kWhitespace) &&
      tokens_[last + 1].end() <= insert_at) {
    drop_end = tokens_[last + 1].end();
  }
  Erase(tokens_[top].offset, drop_end);

  // The count first: a translator that numbers parameters numbers them in
  // the order they are written.
  std::string limit = " LIMIT " + RowCountText(count);
  if (start != kNone) limit += " OFFSET " + StartRowOffsetText(start);
  Insert(insert_at, std::move(limit));
  // Erase() does not move consumed_, so it is set here: the walk must pass over n and m, whose
  // text has already gone into the LIMIT.
  consumed_ = tokens_[last].end();
}

// The SELECT ends at the ")" that closes its subquery, at a ";" or at the end
// of the text.
std::size_t DialectRewriter::EndOfSelect(std::size_t from) const {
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
    // Trivia does not move the end, so "FROM t -- note" gets its LIMIT before the comment, which
    // would otherwise swallow it.
    end = t.end();
  }
  return end;
}

std::string DialectRewriter::Apply() {
  // At the same byte an insertion sorts before a replacement, because its end is smaller, so an
  // inserted "(" lands ahead of the rewritten name. Equal ranges keep the order in which they were
  // recorded.
  std::stable_sort(edits_.begin(), edits_.end(),
                   [](const Edit& a, const Edit& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
  std::string out;
  out.reserve(sql_.size() + 16 * edits_.size());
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

}  // namespace vlqz::sql
