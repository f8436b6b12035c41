/*
 * Types the parameters of one SQL statement by matching patterns in its token list, without
 * building a syntax tree. AnalyzeSql drops the trivia tokens, turns away unsupported statements,
 * then has an Analyzer gather the table references and pair INSERT columns with VALUES elements.
 * For each parameter name it tries the appearances in turn: TypeAt looks for a column among the
 * nearby tokens and asks the catalogue through Resolve, and the INSERT pairing is the fallback.
 * These steps refer to tokens by index, so they must all work on the same list.
 */
#include "api/sql/sql_analyzer.h"

#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/db/sql/parameters.h"
#include "platform/db/sql/statements.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::api {

namespace {

using data::TFieldType;
using sql::Token;
using sql::TokenKind;

// Words that end a table reference instead of naming its alias.
constexpr std::string_view kClauseWords[] = {
    "WHERE",   "JOIN",   "INNER",  "LEFT",   "RIGHT",     "FULL",  "OUTER",  "CROSS",     "NATURAL",
    "ON",      "USING",  "GROUP",  "ORDER",  "HAVING",    "UNION", "EXCEPT", "INTERSECT", "SET",
    "VALUES",  "LIMIT",  "OFFSET", "SELECT", "FROM",      "AS",    "WITH",   "FOR",       "INTO",
    "DEFAULT", "WINDOW", "FETCH",  "TOP",    "RETURNING", "AND",   "OR",     "NOT"};

bool IsAnyKeyword(const Token& t, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (t.IsKeyword(w)) return true;
  return false;
}

bool IsClauseWord(const Token& t) {
  for (auto w : kClauseWords)
    if (t.IsKeyword(w)) return true;
  return false;
}

bool IsComparison(const Token& t) {
  if (!t.Is(TokenKind::kOperator)) return false;
  auto s = t.text;
  return s == "=" || s == "<>" || s == "!=" || s == "<" || s == ">" || s == "<=" || s == ">=";
}

// A token that can name a table, alias or column.
bool IsName(const Token& t) {
  if (t.Is(TokenKind::kQuotedIdentifier)) return !t.unterminated;
  return t.Is(TokenKind::kIdentifier) && !IsAnyKeyword(t, {"NULL", "TRUE", "FALSE"});
}

// Expects a token that IsName accepts: for a quoted identifier the first and last characters are
// cut off unchecked. Each doubled quote inside becomes one, so "a""b" gives a"b.
std::string NameText(const Token& t) {
  if (!t.Is(TokenKind::kQuotedIdentifier)) return std::string(t.text);
  std::string out;
  auto inner = t.text.substr(1, t.text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return out;
}

struct TableRef {
  std::string table;  // empty for a derived table
  std::string alias;
};

struct ColumnRef {
  std::string qualifier;
  std::string column;
};

// Holds the statement's tokens and the tables found in them. CollectTables must run before TypeAt
// or Resolve, which see only the collected tables; MapInsertValues reads its table name from the
// INSERT itself. The catalogue is kept by reference and must outlive the object.
class Analyzer {
 public:
  Analyzer(std::vector<Token> tokens, const SchemaCatalog& catalog) : t_(std::move(tokens)), catalog_(catalog) {}

  // Collects the table references; false when one names an unknown table.
  bool CollectTables() {
    bool all_known = true;
    // The scan advances one token at a time even after ReadTableRef has read ahead, so a FROM or
    // JOIN inside a derived table or subquery is met in its turn.
    for (std::size_t i = 0; i < t_.size(); ++i) {
      if (!IsAnyKeyword(t_[i], {"FROM", "JOIN", "UPDATE", "INTO"})) continue;
      bool list = t_[i].IsKeyword("FROM");
      bool column_list_follows = IsAnyKeyword(t_[i], {"INTO"});
      std::size_t j = i + 1;
      while (true) {
        j = ReadTableRef(j, column_list_follows, &all_known);
        if (!list || !At(j, TokenKind::kComma)) break;
        ++j;
      }
    }
    return all_known;
  }

  std::optional<TFieldType> TypeAt(std::size_t i) const {
    if (auto c = ComparedColumn(i)) return Resolve(*c);
    return std::nullopt;
  }

  // A qualifier is matched against aliases first, then against tables that have none, so after
  // FROM Company c the name Company no longer qualifies a column. The alias of a derived table is
  // found but has no table behind it, which gives no type.
  std::optional<TFieldType> Resolve(const ColumnRef& c) const {
    if (!c.qualifier.empty()) {
      const TableRef* found = nullptr;
      for (const auto& r : tables_)
        if (!r.alias.empty() && EqualsIgnoreCase(r.alias, c.qualifier)) {
          found = &r;
          break;
        }
      if (!found)
        for (const auto& r : tables_)
          if (r.alias.empty() && EqualsIgnoreCase(r.table, c.qualifier)) {
            found = &r;
            break;
          }
      if (!found || found->table.empty()) return std::nullopt;
      return catalog_.ColumnType(found->table, c.column);
    }
    for (const auto& r : tables_) {
      if (r.table.empty()) continue;
      if (auto type = catalog_.ColumnType(r.table, c.column)) return type;
    }
    return std::nullopt;
  }

  // Parameter token index -> target column of an INSERT ... VALUES list.
  void MapInsertValues(std::vector<std::optional<ColumnRef>>* targets) const {
    // Only the first INTO is used, and without a column list followed by VALUES nothing is mapped.
    // The caller must have given targets one slot per token.
    std::size_t i = 0;
    while (i < t_.size() && !t_[i].IsKeyword("INTO")) ++i;
    if (i + 1 >= t_.size() || !IsName(t_[i + 1])) return;
    std::size_t j = i + 1;
    std::string table = NameText(t_[j]);
    while (At(j + 1, TokenKind::kDot) && j + 2 < t_.size() && IsName(t_[j + 2])) {
      j += 2;
      table = NameText(t_[j]);
    }
    ++j;
    if (!At(j, TokenKind::kLeftParen)) return;
    std::vector<std::string> columns;
    for (++j; j < t_.size() && !At(j, TokenKind::kRightParen); ++j)
      if (IsName(t_[j])) columns.push_back(NameText(t_[j]));
    ++j;
    if (j >= t_.size() || !t_[j].IsKeyword("VALUES")) return;
    ++j;
    // One or more tuples: "(a, b), (c, d)".
    while (At(j, TokenKind::kLeftParen)) {
      // The position restarts at 0 for each tuple, and depth keeps a comma inside a call such as
      // Upper(a, b) from ending an element.
      std::size_t position = 0, depth = 0, element_start = j + 1;
      for (++j; j < t_.size(); ++j) {
        const Token& tok = t_[j];
        bool element_end = false;
        if (tok.Is(TokenKind::kLeftParen))
          ++depth;
        else if (tok.Is(TokenKind::kRightParen)) {
          if (depth == 0)
            element_end = true;
          else
            --depth;
        } else if (tok.Is(TokenKind::kComma) && depth == 0) {
          element_end = true;
        }
        if (!element_end) continue;
        // An element is mapped only if it is a lone parameter. With columns (Barcode, Price,
        // CompanyID) and VALUES (:bc, Upper(:x), :cid), :bc gets Barcode at position 0, Upper(:x)
        // is four tokens long and is passed over, and :cid gets CompanyID at position 2. Elements
        // beyond the column list get nothing.
        if (j == element_start + 1 && t_[element_start].Is(TokenKind::kParameter) && position < columns.size())
          (*targets)[element_start] = ColumnRef{table, columns[position]};
        ++position;
        element_start = j + 1;
        if (tok.Is(TokenKind::kRightParen)) break;
      }
      ++j;
      if (!At(j, TokenKind::kComma)) break;
      ++j;
    }
  }

  const std::vector<Token>& tokens() const { return t_; }

 private:
  bool At(std::size_t i, TokenKind k) const { return i < t_.size() && t_[i].Is(k); }
  bool KeywordAt(std::size_t i, std::string_view w) const { return i < t_.size() && t_[i].IsKeyword(w); }

  // Reads one table reference starting at j, records it with its alias and returns the index after
  // it. A function call, or anything that is not a name, returns early without being recorded and
  // leaves all_known alone.
  std::size_t ReadTableRef(std::size_t j, bool column_list_follows, bool* all_known) {
    TableRef ref;
    // A derived table is skipped up to its matching parenthesis and recorded with an empty table
    // name, so that its alias is still recognised. If the parenthesis is never closed, j ends past
    // the list, which the bounds checks that follow allow for.
    if (At(j, TokenKind::kLeftParen)) {
      int depth = 0;
      for (; j < t_.size(); ++j) {
        if (t_[j].Is(TokenKind::kLeftParen)) ++depth;
        if (t_[j].Is(TokenKind::kRightParen) && --depth == 0) break;
      }
      ++j;
    } else if (j < t_.size() && IsName(t_[j]) && !IsClauseWord(t_[j])) {
      ref.table = NameText(t_[j]);
      while (At(j + 1, TokenKind::kDot) && j + 2 < t_.size() && IsName(t_[j + 2])) {
        j += 2;
        ref.table = NameText(t_[j]);
      }
      ++j;
      // Must come before the catalogue lookup, or a function name would count as an unknown table.
      // After INTO the parenthesis opens the column list instead, so the name is still a table.
      if (!column_list_follows && At(j, TokenKind::kLeftParen)) return j;  // a function
      if (!catalog_.HasTable(ref.table)) *all_known = false;
    } else {
      return j;  // "#dummy" and the like: no table of the catalogue
    }
    if (KeywordAt(j, "AS") && j + 1 < t_.size() && IsName(t_[j + 1])) {
      ref.alias = NameText(t_[j + 1]);
      j += 2;
    } else if (j < t_.size() && IsName(t_[j]) && !IsClauseWord(t_[j])) {
      ref.alias = NameText(t_[j]);
      ++j;
    }
    tables_.push_back(std::move(ref));
    return j;
  }

  // The column operand that ends at token `end` ("col" or "q.col").
  std::optional<ColumnRef> ColumnEndingAt(std::ptrdiff_t end) const {
    if (end < 0 || !IsName(t_[end]) || IsClauseWord(t_[end])) return std::nullopt;
    if (end >= 2 && t_[end - 1].Is(TokenKind::kDot) && IsName(t_[end - 2]))
      return ColumnRef{NameText(t_[end - 2]), NameText(t_[end])};
    if (end >= 1 && t_[end - 1].Is(TokenKind::kDot)) return std::nullopt;
    return ColumnRef{"", NameText(t_[end])};
  }

  // The column operand that starts at token `start`.
  std::optional<ColumnRef> ColumnStartingAt(std::size_t start) const {
    if (start >= t_.size() || !IsName(t_[start]) || IsClauseWord(t_[start])) return std::nullopt;
    if (At(start + 1, TokenKind::kLeftParen)) return std::nullopt;  // a function call
    if (At(start + 1, TokenKind::kDot)) {
      if (start + 2 < t_.size() && IsName(t_[start + 2]) && !At(start + 3, TokenKind::kLeftParen))
        return ColumnRef{NameText(t_[start]), NameText(t_[start + 2])};
      return std::nullopt;
    }
    return ColumnRef{"", NameText(t_[start])};
  }

  // Skips a NOT just before `i` (col NOT LIKE, col NOT IN, col NOT BETWEEN).
  std::ptrdiff_t BeforeNot(std::ptrdiff_t i) const { return (i >= 0 && t_[i].IsKeyword("NOT")) ? i - 1 : i; }

  // First index of the simple operand (name, q.name, literal, parameter)
  // that ends at `end`.
  std::ptrdiff_t OperandStart(std::ptrdiff_t end) const {
    if (end >= 2 && t_[end - 1].Is(TokenKind::kDot)) return end - 2;
    return end;
  }

  std::optional<ColumnRef> ComparedColumn(std::size_t i) const {
    const auto p = static_cast<std::ptrdiff_t>(i);
    // col op :p   /   col [NOT] LIKE :p   /   col [NOT] BETWEEN :p
    if (p >= 1) {
      const Token& before = t_[p - 1];
      if (IsComparison(before)) {
        if (auto c = ColumnEndingAt(p - 2)) return c;
      } else if (before.IsKeyword("LIKE") || before.IsKeyword("BETWEEN")) {
        if (auto c = ColumnEndingAt(BeforeNot(p - 2))) return c;
      } else if (before.IsKeyword("AND") && p >= 3) {
        // col BETWEEN x AND :p
        std::ptrdiff_t start = OperandStart(p - 2);
        // For Price BETWEEN :lo AND :hi with :hi at p, the lower bound is at p - 2, BETWEEN at p -
        // 3 and Price at p - 4. A qualified lower bound takes three tokens, which OperandStart
        // allows for; after a longer expression no BETWEEN is found here.
        if (start >= 1 && t_[start - 1].IsKeyword("BETWEEN"))
          if (auto c = ColumnEndingAt(BeforeNot(start - 2))) return c;
      }
    }
    // :p op col   /   :p [NOT] LIKE col   /   :p [NOT] BETWEEN col AND ...
    if (i + 1 < t_.size()) {
      std::size_t op = i + 1;
      if (IsComparison(t_[op])) {
        if (auto c = ColumnStartingAt(op + 1)) return c;
      } else {
        if (t_[op].IsKeyword("NOT")) ++op;
        if (KeywordAt(op, "LIKE") || KeywordAt(op, "BETWEEN"))
          if (auto c = ColumnStartingAt(op + 1)) return c;
      }
    }
    // col [NOT] IN (..., :p, ...)
    int depth = 0;
    // Walks back from the parameter to the parenthesis that encloses it, with depth counting
    // nested groups so that their parentheses are passed over. In Price IN (:p1, 5, :p2) the walk
    // from :p2 passes the commas, 5 and :p1, then meets the opening parenthesis with IN and Price
    // before it.
    for (std::ptrdiff_t j = p - 1; j >= 0; --j) {
      if (t_[j].Is(TokenKind::kRightParen)) {
        ++depth;
      } else if (t_[j].Is(TokenKind::kLeftParen)) {
        if (depth-- > 0) continue;
        if (KeywordAt(j + 1, "SELECT") || j < 1 || !t_[j - 1].IsKeyword("IN")) return std::nullopt;
        return ColumnEndingAt(BeforeNot(j - 2));
      } else if (depth == 0 && !t_[j].Is(TokenKind::kComma) && !t_[j].Is(TokenKind::kParameter) &&
                 !t_[j].Is(TokenKind::kNumber) && !t_[j].Is(TokenKind::kString)) {
        return std::nullopt;  // not a plain list element
      }
    }
    return std::nullopt;
  }

  std::vector<Token> t_;
  const SchemaCatalog& catalog_;
  std::vector<TableRef> tables_;
};

// Leading parentheses are skipped, so (SELECT ...) counts as a SELECT; a list without any other
// token is unsupported.
bool SupportedStatement(const std::vector<Token>& tokens) {
  for (const auto& t : tokens) {
    if (t.Is(TokenKind::kLeftParen)) continue;
    return IsAnyKeyword(t, {"SELECT", "WITH", "VALUES", "INSERT", "UPDATE", "DELETE"});
  }
  return false;
}

bool WellFormed(const std::vector<Token>& tokens) {
  int depth = 0;
  for (const auto& t : tokens) {
    if (t.unterminated) return false;
    if (t.Is(TokenKind::kLeftParen)) ++depth;
    // Fails as soon as a closing parenthesis has no partner, since the text )( would otherwise end
    // at depth 0 and pass.
    if (t.Is(TokenKind::kRightParen) && --depth < 0) return false;
  }
  return depth == 0;
}

}  // namespace

SqlAnalysis AnalyzeSql(std::string_view sql, const SchemaCatalog& catalog) {
  SqlAnalysis result;
  std::vector<Token> all = sql::Tokenize(sql);
  std::vector<Token> tokens;
  bool unterminated_trivia = false;
  for (const auto& t : all) {
    if (!t.IsTrivia())
      tokens.push_back(t);
    else if (t.unterminated)
      unterminated_trivia = true;
  }
  // A final ";" ends the one statement; SplitStatements drops it.
  if (sql::SplitStatements(sql).size() != 1 || !SupportedStatement(tokens)) {
    result.sleep_mode = true;
    return result;
  }
  // Must happen before the Analyzer takes its copy and insert_targets is sized, so that an index
  // means the same token in all three.
  if (!tokens.empty() && tokens.back().Is(TokenKind::kSemicolon)) tokens.pop_back();

  Analyzer analyzer(tokens, catalog);
  bool tables_known = analyzer.CollectTables();
  // An unknown table or malformed text only clears the flag; the parameters are still listed and
  // typed as far as possible.
  result.valid = tables_known && !unterminated_trivia && WellFormed(tokens);

  std::vector<std::optional<ColumnRef>> insert_targets(tokens.size());
  analyzer.MapInsertValues(&insert_targets);

  for (const auto& name : sql::ListParameters(sql)) {
    AnalyzedParam param{name, TFieldType::ftUnknown};
    std::string key = Lower(name);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!tokens[i].Is(TokenKind::kParameter) || Lower(tokens[i].text.substr(1)) != key) continue;
      std::optional<TFieldType> type = analyzer.TypeAt(i);
      // The qualifier of an insert target is the table name itself, so the catalogue is asked
      // directly instead of going through the aliases.
      if (!type && insert_targets[i])
        type = catalog.ColumnType(insert_targets[i]->qualifier, insert_targets[i]->column);
      if (type) {
        param.type = *type;
        break;
      }
    }
    result.params.push_back(std::move(param));
  }
  return result;
}

}  // namespace vlqz::api
