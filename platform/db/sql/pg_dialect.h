// Translation of the stored-SQL dialect to PostgreSQL's, one statement at a
// time (split a script with SplitStatements first).
//
// PostgreSQL folds unquoted names to lower case and matches quoted ones
// exactly, while the dialect matches names ignoring case. The translator
// therefore looks every table and column name up in the database's
// catalogue, ignoring case, and writes it quoted in its catalogue spelling:
//
//   SELECT itemref AS ID FROM item    ->  SELECT "Itemref" AS "ID" FROM "Item"
//
//  - Column names are looked up first among the tables the statement names
//    (qualified ones in the qualifier's table), then in every table.
//  - Aliases after AS keep the case written and are quoted; references to a
//    column alias elsewhere in the statement get the same spelling. Table
//    aliases ("FROM Item I") are left as written, so PostgreSQL folds each
//    use of them alike.
//  - A name found nowhere is left as written: unquoted, it is a function, a
//    keyword or a name PostgreSQL resolves itself; quoted, it fails there as
//    it would on any engine.
//  - ":Name" -> "$n", numbered in order of first appearance in the statement,
//    names compared ignoring case (parameters() lists them).
//  - GUID'{...}' -> '...'::uuid.
//  - (SELECT LASTAUTOINC FROM #dummy) -> (SELECT lastval()), the key this
//    session generated last; outside parentheses named LASTAUTOINC.
//  - SELECT TOP n[,m] -> LIMIT n [OFFSET m-1], placed as for SQLite
//    (sqlite_dialect.h).
//  - x LIKE p -> (x)::text ILIKE p for a column x: the dialect's LIKE ignores
//    ASCII case and matches a number by its text.
//  - TRUE and FALSE are PostgreSQL's own and stay.
//
// CREATE TABLE in the embedded engine's declared types (type_map.h there) is
// translated to PostgreSQL types, the new table's and columns' names quoted
// as written: INTEGER PRIMARY KEY AUTOINCREMENT becomes an identity column;
// a plain INTEGER PRIMARY KEY takes its default from a sequence of its own
// ("<table>_<column>_key", created first), so an insert without a key still
// gets one while the column stays a plain integer. CREATE INDEX names are
// quoted as written.
#ifndef VLQZ_PLATFORM_DB_SQL_PG_DIALECT_H_
#define VLQZ_PLATFORM_DB_SQL_PG_DIALECT_H_

#include <string>
#include <string_view>
#include <vector>

namespace vlqz::sql {

// The tables of a database with their columns, names as stored.
struct PgCatalogue {
  struct Table {
    std::string name;
    std::vector<std::string> columns;
  };
  std::vector<Table> tables;
};

struct PgStatement {
  // The statements to run in order (a CREATE TABLE may need a sequence
  // first); each uses the same parameters.
  std::vector<std::string> sql;
  // Parameter names for $1, $2, ... as first written.
  std::vector<std::string> parameters;
  // The statement changes the catalogue (CREATE, ALTER, DROP, ...).
  bool changes_catalogue = false;
  // For an INSERT: the table (catalogue spelling) and the columns it lists
  // (empty when it lists none, that is every column).
  std::string insert_table;
  std::vector<std::string> insert_columns;
};

PgStatement TranslateForPostgres(std::string_view statement, const PgCatalogue& catalogue);

// `name` as a quoted identifier.
std::string QuotePgName(std::string_view name);

}  // namespace vlqz::sql

#endif  // VLQZ_PLATFORM_DB_SQL_PG_DIALECT_H_
