// Translation of the stored-SQL dialect to SQLite's.
//
// TranslateForSqlite rewrites only the dialect's own constructs and leaves
// every other byte as written, so result column names, parameters (":Name",
// which SQLite binds by the name with its colon) and layout stay the same:
//
//   GUID'{6f9619ff-8b86-d011-b42d-00c04fc964ff}'
//       -> '{6F9619FF-8B86-D011-B42D-00C04FC964FF}'
//          GUIDs are stored and compared as braced upper-case text; a GUID
//          written without braces gets them.
//   (SELECT LASTAUTOINC FROM #dummy)   (any case, any spacing)
//       -> (SELECT last_insert_rowid())
//          the key this connection inserted last. Outside parentheses the
//          value keeps the column name LASTAUTOINC.
//   SELECT TOP n ...          -> SELECT ... LIMIT n
//   SELECT TOP n,m ...        -> SELECT ... LIMIT n OFFSET m-1
//          n is the number of rows, m the row to start from, counted from 1
//          (m below 1 starts at the first row). n and m are numbers or
//          parameters. DISTINCT or ALL may come before TOP. The LIMIT goes at
//          the end of the SELECT that carries TOP: before the ")" closing its
//          subquery, or at the end of the statement (before a final ";" and
//          trailing comments). A TOP on one member of a UNION is not
//          supported (SQLite limits the whole compound only).
//   TRUE, FALSE (unquoted keywords) -> 1, 0
//          except after IS / IS NOT, where SQLite's own TRUE and FALSE keep
//          their meaning (any non-zero value IS TRUE). A result column that
//          is a bare TRUE without alias is therefore named "1".
//
// Identifiers need no translation: SQLite matches table and column names
// without regard to ASCII case, quoted or not ("item" finds table Item).
// A connection running translated text should switch off SQLite's fallback of
// reading an unknown "name" as a string (SQLITE_DBCONFIG_DQS_DML and _DDL), so
// that a misspelt quoted identifier fails instead of yielding its own text.
// Text may be a whole script; the translation never moves text across ";".
#ifndef VLQZ_PLATFORM_DB_SQL_SQLITE_DIALECT_H_
#define VLQZ_PLATFORM_DB_SQL_SQLITE_DIALECT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vlqz::sql {

std::string TranslateForSqlite(std::string_view sql);

// `statement` (one SELECT without a LIMIT of its own) limited to `count` rows
// after skipping `offset` rows: " LIMIT count OFFSET offset" is placed after
// its last meaningful token, so a final ";" and trailing comments stay after
// it. Throws vlqz::Error when count or offset is negative.
std::string ApplyLimit(std::string_view statement, std::int64_t count, std::int64_t offset);

}  // namespace vlqz::sql

#endif  // VLQZ_PLATFORM_DB_SQL_SQLITE_DIALECT_H_
