// Rewriting of a stored SELECT for the REST resources: one filter condition,
// one page, or a row count. Each takes SQL text and returns SQL text in the
// stored dialect; none of them runs anything.
//
// "Parses" below means the text is one statement that returns rows (SELECT,
// VALUES or WITH ... SELECT), with every string, quoted identifier and
// comment closed and its parentheses balanced. The statement is wrapped as a
// derived table, so it keeps its own text, comments (a parameter header
// included) and parameters; a final ";" and trailing comments are dropped.
#ifndef VLQZ_API_SQL_QUERY_REWRITER_H_
#define VLQZ_API_SQL_QUERY_REWRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vlqz::api {

// Raised by GetRecordSubSetQuery and GetRecordCountQuery for a text that does
// not parse.
class SqlParseError : public vlqz::Error {
 public:
  using vlqz::Error::Error;
};

// A column of the statement's result, as the engine's prepared statement
// describes it.
struct ResultColumn {
  std::string name;           // the output name (the alias, if any)
  std::string source_table;   // "" for a computed column
  std::string source_column;  // "" for a computed column
};

// The name of the parameter that carries a Like filter's value.
inline constexpr std::string_view kFilterParamName = "__FilterValue";

struct FilteredQuery {
  std::string sql;
  // Set when the condition needs a value bound: bind `param_value` as text
  // to the parameter `param_name` (kFilterParamName) before running `sql`.
  bool has_param = false;
  std::string param_name;
  std::string param_value;
};

// Adds the condition of the last filter line that contains "=" to `sql`.
// A line reads Field=Operator(Value): Field is the text before the first "=";
// Operator the text after it up to the first "("; Value the text between that
// "(" and the next "(" or ")". A line with "=" but no "(" yields no filter
// (and still replaces the lines before it).
//  - Field is matched ignoring ASCII case against each column's
//    source_column, or its name when it has no source column: an aliased
//    plain column is found by its source name, not its alias. It must match
//    exactly one column.
//  - "Not_Equal" (any case): Value must be exactly one number (an optional
//    "-" included) or one single-quoted string literal with inner quotes
//    doubled; the condition is column <> Value.
//  - "Like" (any case): the condition is column LIKE :__FilterValue, with
//    Value returned for binding (its % and _ keep their meaning); the value
//    never enters the SQL text.
// The result is
//   SELECT * FROM (<sql>) AS Q WHERE Q."<output name>" <condition>
// which yields the rows of `sql` that meet the condition, with the same
// columns in the same order. Anything that fails (no usable line, unknown
// operator or column, refused value, text that does not parse) gives `sql`
// unchanged and no parameter; FilterQuery never throws.
FilteredQuery FilterQuery(std::string_view sql, const std::vector<std::string>& filter_lines,
                          const std::vector<ResultColumn>& columns);

// The filter lines of a "Filter" request value: split at CR and LF, empty
// lines dropped.
std::vector<std::string> SplitFilterLines(std::string_view filter);

// "SELECT Count(*) AS __Counter FROM (<sql>) AS Q": one row, one integer
// column "__Counter", the number of rows of `sql`. Throws SqlParseError.
std::string GetRecordCountQuery(std::string_view sql);

// The rows of one page: page N (counted from 1) of size S holds rows
// (N-1)*S+1 to N*S of the statement's order. A page number below 1 means 1; a
// size below 1 means 1 row per page.
struct PageWindow {
  std::int64_t count;                                    // rows to return
  std::int64_t first_row;                                // row to start from, counted from 1
  std::int64_t offset() const { return first_row - 1; }  // rows to skip
};
PageWindow ComputePage(int page_number, int batch_size);

// "SELECT TOP <count>,<first_row> * FROM (<sql>) AS Q" for ComputePage's
// window. In the stored dialect TOP n,m returns n rows starting at row m,
// counted from 1. How each engine reads it:
//  - SQLite: TranslateForSqlite turns it into "... LIMIT n OFFSET m-1", so the
//    engine runs the text through TranslateForSqlite as it does any stored
//    SQL; nothing else is needed.
//  - an engine without TOP n,m may instead wrap the statement itself from
//    ComputePage: ApplyLimit(wrapped, window.count, window.offset()).
// Throws SqlParseError for a text that does not parse.
std::string GetRecordSubSetQuery(std::string_view sql, int page_number, int batch_size);

}  // namespace vlqz::api

#endif  // VLQZ_API_SQL_QUERY_REWRITER_H_
