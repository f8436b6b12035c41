/*
 * Copies a SQLite statement's result into a dataset: the fields are defined first, from column
 * metadata, and then one record is appended per row. A column whose declared type gives no field
 * type falls back on the SQL text, where ComparisonColumns looks for truth expressions, and after
 * that on its values. Typing by values steps the statement and then resets it, so such a query is
 * run twice. All field types are settled before the dataset is opened.
 */
#include "platform/db/embedded/result_reader.h"

#include <string>

#include "platform/db/embedded/type_map.h"
#include "platform/db/embedded/values.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::db::embedded {
namespace {

using data::TFieldType;
using sql::Token;
using sql::TokenKind;

// Judges a single token, so the caller decides which tokens belong to the outer level of an item.
// One match is enough to mark the whole item.
bool IsTruthOperator(const Token& t) {
  if (t.Is(TokenKind::kOperator)) {
    return t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" || t.text == ">" || t.text == "<=" ||
           t.text == ">=" || t.text == "==";
  }
  for (const char* word : {"IS", "LIKE", "IN", "BETWEEN", "AND", "OR", "NOT", "EXISTS", "GLOB"}) {
    if (t.IsKeyword(word)) return true;
  }
  return false;
}

// The type of an expression column from its first non-null value.
TFieldType TypeOfValue(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER: return TFieldType::ftLargeint;
    case SQLITE_FLOAT: return TFieldType::ftFloat;
    case SQLITE_BLOB: return TFieldType::ftBlob;
    // Text ends up here. NULL would too, but ReadResult filters it out before calling.
    default: return TFieldType::ftMemo;
  }
}

}  // namespace

// Makes one pass over the tokens, tracking nesting depth and a flag for the current item. "SELECT
// a, count(*) = 1 FROM t" gives {false, true}: the star is skipped at depth 1, and the "=" after
// the parenthesis sets the flag for the second item.
std::vector<bool> ComparisonColumns(std::string_view statement) {
  std::vector<Token> tokens = sql::Tokenize(statement);
  std::size_t i = 0;
  int depth = 0;
  // In "WITH t AS (SELECT 1) SELECT a" the inner SELECT is at depth 1 and is passed over.
  for (; i < tokens.size(); ++i) {  // the main SELECT: the first one outside parentheses
    const Token& t = tokens[i];
    if (t.Is(TokenKind::kLeftParen))
      ++depth;
    else if (t.Is(TokenKind::kRightParen))
      --depth;
    else if (depth == 0 && t.IsKeyword("SELECT"))
      break;
  }
  if (i == tokens.size()) return {};
  std::vector<bool> items;
  bool comparison = false, star = false, empty = true;
  depth = 0;
  for (++i; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.IsTrivia()) continue;
    // CASE ... END nests like parentheses because its inner tests do not decide the type of its
    // value: "CASE WHEN a = 1 THEN 'x' END" yields text. EXISTS (SELECT ...) is still marked, by
    // the word before the parenthesis.
    if (t.Is(TokenKind::kLeftParen) || t.IsKeyword("CASE")) {
      ++depth;
      empty = false;
      continue;
    }
    if (t.Is(TokenKind::kRightParen) || t.IsKeyword("END")) {
      --depth;
      continue;
    }
    if (depth > 0) continue;
    if (empty && (t.IsKeyword("DISTINCT") || t.IsKeyword("ALL"))) continue;
    // Reached only at depth 0, so the FROM of a subquery does not end the list.
    if (t.IsKeyword("FROM") || t.Is(TokenKind::kSemicolon) || t.IsKeyword("WHERE") || t.IsKeyword("UNION") ||
        t.IsKeyword("ORDER") || t.IsKeyword("GROUP") || t.IsKeyword("LIMIT"))
      break;
    if (t.Is(TokenKind::kComma)) {
      items.push_back(comparison);
      comparison = false;
      empty = true;
      continue;
    }
    empty = false;
    if (t.Is(TokenKind::kOperator) && t.text == "*") {
      // "*" alone or "t.*" is a star item; a product has something before it.
      std::size_t j = i;
      while (j > 0 && tokens[j - 1].IsTrivia()) --j;
      if (j == 0 || tokens[j - 1].Is(TokenKind::kComma) || tokens[j - 1].Is(TokenKind::kDot) ||
          tokens[j - 1].IsKeyword("SELECT") || tokens[j - 1].IsKeyword("DISTINCT"))
        star = true;
    }
    if (IsTruthOperator(t)) comparison = true;
  }
  // The last item has no comma after it, so it is added here.
  items.push_back(comparison);
  // A star stands for a number of columns the text does not show, so positions after it would no
  // longer match.
  if (star) return {};
  return items;
}

void ReadResult(Connection& connection, Statement& stmt, std::string_view statement_text, data::DataSet& rows,
                std::vector<std::int64_t>* rowids) {
  sqlite3_stmt* s = stmt.get();
  // Statement column c becomes dataset field c - first: with row ids, column 3 is field 2.
  const int first = rowids ? 1 : 0;
  const int count = sqlite3_column_count(s);
  std::vector<bool> comparisons;
  bool comparisons_read = false;
  std::vector<int> untyped;  // dataset field indexes typed by their values

  for (int c = first; c < count; ++c) {
    const char* name = sqlite3_column_name(s, c);
    const char* table = sqlite3_column_table_name(s, c);
    const char* origin = sqlite3_column_origin_name(s, c);
    const char* decl = sqlite3_column_decltype(s, c);
    bool autoinc = false;
    // Both names are null for an expression, which therefore never counts as auto-increment.
    if (table && origin) {
      int pk = 0, auto_increment = 0;
      const char* db_name = sqlite3_column_database_name(s, c);
      if (sqlite3_table_column_metadata(connection.handle(), db_name, table, origin, nullptr, nullptr, nullptr, &pk,
                                        &auto_increment) == SQLITE_OK)
        autoinc = pk && auto_increment;
    }
    DeclaredType type = decl ? MapDeclaredType(decl, autoinc) : DeclaredType{};
    const std::size_t index = static_cast<std::size_t>(c - first);
    if (type.type == TFieldType::ftUnknown) {
      // The text is parsed at most once, and only if some column needs it.
      if (!comparisons_read) {
        comparisons = ComparisonColumns(statement_text);
        comparisons_read = true;
        // Items and fields are paired by position, the row id column not counted. If the counts
        // differ, no pairing can be relied on, and the values decide for every such column.
        if (static_cast<int>(comparisons.size()) != count - first) comparisons.clear();
      }
      if (!comparisons.empty() && comparisons[index]) {
        type.type = TFieldType::ftBoolean;
      } else {
        untyped.push_back(static_cast<int>(index));
      }
    }
    data::Field& f = rows.AddField(name ? name : "", type.type, type.size);
    if (table) f.source_table = table;
    if (origin) f.source_column = origin;
  }

  if (!untyped.empty()) {
    // A first pass types expression columns by their first non-null value;
    // it stops as soon as every one has a type.
    std::vector<int> pending = untyped;
    while (!pending.empty() && stmt.Step()) {
      // A NULL keeps the column pending: with the values NULL, NULL, 2.5 the third row makes it
      // ftFloat. A column that is NULL throughout makes this pass read every row.
      std::erase_if(pending, [&](int index) {
        int kind = sqlite3_column_type(s, index + first);
        if (kind == SQLITE_NULL) return false;
        rows.field(static_cast<std::size_t>(index)).type = TypeOfValue(kind);
        return true;
      });
    }
    // Columns with no non-null value, or a result without rows, still need a type.
    for (int index : pending) rows.field(static_cast<std::size_t>(index)).type = TFieldType::ftMemo;
    // Rewinds to the first row and keeps the bound parameters. Without it the loop below would
    // miss the rows this pass has consumed.
    sqlite3_reset(s);
  }

  rows.Open();
  const std::size_t fields = rows.FieldCount();
  while (stmt.Step()) {
    rows.Append();
    // Pushed once per appended record, so entry n of `rowids` belongs to record n of this read.
    if (rowids) rowids->push_back(sqlite3_column_int64(s, 0));
    for (std::size_t f = 0; f < fields; ++f) ReadColumn(s, static_cast<int>(f) + first, rows, f);
    rows.Post();
  }
}

}  // namespace vlqz::db::embedded
