// The SQL analyzer: finds the named parameters of one statement and types
// each from the database's metadata where the statement ties it to a column.
//
// A parameter is typed by the first of its appearances that ties it to a
// column:
//  - a comparison with a column, the parameter on either side:
//      col = :p   :p <> t.col   col < :p  ...  (=, <>, !=, <, >, <=, >=)
//      col LIKE :p   col NOT LIKE :p
//      col IN (:a, :b, ...)   col NOT IN (...)
//      col BETWEEN :a AND :b  (and :p BETWEEN col AND ..., typed from col)
//    wherever it appears (WHERE, ON, HAVING, CASE, ...);
//  - an assignment: UPDATE t SET col = :p (the same "col = :p" form);
//  - an insert: INSERT INTO t (c1, c2, ...) VALUES (:a, :b, ...), by position.
// A column is a name, optionally qualified by a table or alias ("a.col"); names
// may be double-quoted and match ignoring ASCII case. A qualifier is resolved
// through the aliases of the statement (FROM t a, FROM t AS a, JOIN t a ON ...)
// or the table names themselves; an unqualified column is looked up in the
// statement's tables in the order they appear. The statement's tables are
// collected from the whole text, subqueries included, as one scope. A derived
// table "(SELECT ...) AS d" has no known columns. Every other parameter, and
// one whose column cannot be resolved, is ftUnknown.
//
// Statements the analyzer does not support put it in "sleep mode" and give no
// list: several statements in one text, and anything but SELECT, WITH,
// VALUES, INSERT, UPDATE and DELETE (DDL such as CREATE, ALTER or DROP).
// Otherwise the list is flagged valid unless the text is malformed (an
// unterminated string, quoted identifier or comment, unbalanced parentheses)
// or names a table the catalogue does not have.
//
// Pure function of its inputs: safe to call from any number of threads.
#ifndef VLQZ_API_SQL_SQL_ANALYZER_H_
#define VLQZ_API_SQL_SQL_ANALYZER_H_

#include <string>
#include <string_view>
#include <vector>

#include "api/sql/schema_catalog.h"
#include "data/field_type.h"

namespace vlqz::api {

struct AnalyzedParam {
  std::string name;  // without the colon, in the case of its first appearance
  data::TFieldType type = data::TFieldType::ftUnknown;
};

struct SqlAnalysis {
  bool sleep_mode = false;  // statement not supported: `params` is empty
  bool valid = false;
  // In order of first appearance; names differing only in case are one.
  std::vector<AnalyzedParam> params;
};

SqlAnalysis AnalyzeSql(std::string_view sql, const SchemaCatalog& catalog);

}  // namespace vlqz::api

#endif  // VLQZ_API_SQL_SQL_ANALYZER_H_
