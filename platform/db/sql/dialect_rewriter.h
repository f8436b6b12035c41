// The token walk that every translation of the stored-SQL dialect shares.
//
// A DialectRewriter tokenizes the text once and collects edits (byte ranges
// of the input replaced by new text); Apply() writes the input with the edits
// in place, leaving every other byte as written. The constructs both target
// engines need rewritten the same way live here, each calling a hook for the
// one text that differs per engine:
//
//   GUID'...'                         -> GuidLiteral(the quoted text)
//   (SELECT LASTAUTOINC FROM #dummy)  -> (SELECT LastInsertedKey())
//          outside parentheses the value is named by AliasName(LASTAUTOINC).
//   SELECT [DISTINCT|ALL] TOP n[,m]   -> SELECT [DISTINCT|ALL] ... LIMIT n
//                                        [OFFSET start row m as an offset]
//          the LIMIT goes after the last meaningful token of that SELECT
//          (before the ")" closing its subquery, a ";" or the end).
//
// A translator derives from this class, walks the tokens with the helpers
// below and adds the rewrites that belong to its engine alone.
#ifndef VLQZ_PLATFORM_DB_SQL_DIALECT_REWRITER_H_
#define VLQZ_PLATFORM_DB_SQL_DIALECT_REWRITER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/sql/tokenizer.h"

namespace vlqz::sql {

// 8-4-4-4-12 hexadecimal digits, without braces.
bool IsBareGuid(std::string_view text);

// The offset that starts at row `start` counted from 1 (rows below 1 start at
// the first), when `start` is a whole number; nullopt for a parameter or any
// other text, which the engine must then compute itself.
std::optional<long long> OffsetOfStartRow(std::string_view start);

class DialectRewriter {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  DialectRewriter(const DialectRewriter&) = delete;
  DialectRewriter& operator=(const DialectRewriter&) = delete;

 protected:
  explicit DialectRewriter(std::string_view sql);
  virtual ~DialectRewriter() = default;

  // What the engine writes for a GUID'...' literal (`quoted` keeps its quotes).
  virtual std::string GuidLiteral(std::string_view quoted) = 0;
  // The call that yields the key this session inserted last.
  virtual std::string LastInsertedKey() = 0;
  // `name` as a result column's alias.
  virtual std::string AliasName(std::string_view name) = 0;
  // The text of the value token `k` (a number or a parameter) of a TOP clause.
  virtual std::string RowCountText(std::size_t k) = 0;
  // The OFFSET expression for the start row given by value token `k`.
  virtual std::string StartRowOffsetText(std::size_t k) = 0;

  // The next or previous token that is not trivia; kNone when there is none.
  // NextSignificant(kNone) is the first significant token.
  std::size_t NextSignificant(std::size_t i) const;
  std::size_t PrevSignificant(std::size_t i) const;
  bool KindAt(std::size_t i, TokenKind kind) const { return i != kNone && tokens_[i].Is(kind); }
  bool KeywordAt(std::size_t i, std::string_view word) const { return i != kNone && tokens_[i].IsKeyword(word); }

  // Replaces tokens first..last (inclusive); the walk skips what they covered.
  void Replace(std::size_t first, std::size_t last, std::string text);
  // Inserts `text` before byte `at` of the input.
  void Insert(std::size_t at, std::string text) { edits_.push_back({at, at, std::move(text)}); }
  // Removes bytes [begin, end) of the input.
  void Erase(std::size_t begin, std::size_t end) { edits_.push_back({begin, end, std::string()}); }
  // True when token `i` lies in text an earlier edit already rewrote.
  bool Consumed(std::size_t i) const { return tokens_[i].offset < consumed_; }

  // GUID'...' at token `i` (not a column qualified as x.GUID): true when the
  // form matched, and then rewritten unless the string is unterminated.
  bool GuidAt(std::size_t i);
  // SELECT at token `select`: the LASTAUTOINC form or a TOP clause.
  void SelectAt(std::size_t select);

  // The input with every edit in place.
  std::string Apply();

  std::string_view sql_;
  std::vector<Token> tokens_;

 private:
  // A replacement of the bytes [begin, end) of the input; begin == end inserts.
  struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string text;
  };

  bool LastAutoIncAt(std::size_t select);
  void TopAt(std::size_t select);
  // The byte after the last meaningful token of the SELECT whose TOP clause
  // ends at token `from`.
  std::size_t EndOfSelect(std::size_t from) const;

  std::vector<Edit> edits_;
  std::size_t consumed_ = 0;  // bytes before this are covered by an edit
};

}  // namespace vlqz::sql

#endif  // VLQZ_PLATFORM_DB_SQL_DIALECT_REWRITER_H_
