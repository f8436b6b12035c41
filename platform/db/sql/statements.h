// Statement-level helpers over the tokenizer: splitting a script into its
// statements, telling which statements return rows, and quoting names and
// texts.
#ifndef VLQZ_PLATFORM_DB_SQL_STATEMENTS_H_
#define VLQZ_PLATFORM_DB_SQL_STATEMENTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace vlqz::sql {

// The statements of `script`, split at every ";" outside strings, quoted
// identifiers and comments. The ";" itself belongs to no statement. Each
// statement is a view into `script` with its leading and trailing whitespace
// and comments as written; statements made only of whitespace and comments
// are dropped. The dialect has no compound statements (BEGIN ... END), so
// parentheses do not shield a ";".
std::vector<std::string_view> SplitStatements(std::string_view script);

// True when `statement` returns rows: its first keyword (after whitespace,
// comments and opening parentheses) is SELECT or VALUES, or it is WITH ...
// whose main statement, after the common table expressions, is SELECT or
// VALUES.
bool ReturnsRows(std::string_view statement);

// `name` as a double-quoted identifier, each inner '"' doubled: the form both
// SQLite and PostgreSQL read as exactly that name.
std::string QuoteName(std::string_view name);

// `text` as a string literal: in single quotes, each inner "'" doubled.
std::string QuoteText(std::string_view text);

}  // namespace vlqz::sql

#endif  // VLQZ_PLATFORM_DB_SQL_STATEMENTS_H_
