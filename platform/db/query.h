// A query on an open database: SQL text in the stored-SQL dialect with named
// parameters, run either for its rows (Open) or for its effect (ExecSQL).
//
// Setting the SQL text rebuilds the parameter list in the order in which the
// names first appear (a script's statements share it); a parameter whose name
// is still there keeps its type and value. Parameters are typed by their
// setters (see data/param.h) or by the caller through params().
//
// Open() materialises every row into a dataset whose fields carry the field
// type, size and, where the engine can tell, the table and column each value
// was read from. A script runs statement by statement with the same
// parameters; its rows are those of the last statement that returns rows.
// Each statement takes effect as it runs: there is no enclosing transaction.
#ifndef VLQZ_PLATFORM_DB_QUERY_H_
#define VLQZ_PLATFORM_DB_QUERY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "data/dataset.h"
#include "data/param.h"

namespace vlqz::db {

class Query {
 public:
  virtual ~Query() = default;

  const std::string& sql() const { return sql_; }
  // Closes the query and rebuilds the parameter list (see above).
  void SetSQL(std::string_view sql);

  // Declares that the SQL set last changes nothing of the session it runs
  // in (no settings, temporary objects, sequences drawn, locks or cursors
  // outlive it), for the system's own fixed statements: an engine that keeps
  // connections between users need not reset one that ran only such
  // statements. SetSQL() takes the declaration back.
  void DeclareSessionNeutral() { session_neutral_ = true; }
  bool session_neutral() const { return session_neutral_; }

  data::Params& params() { return params_; }
  const data::Params& params() const { return params_; }
  std::size_t ParamCount() const { return params_.Count(); }
  // Throws vlqz::Error("Parameter 'x' not found").
  data::Param& ParamByName(std::string_view name) { return params_.ParamByName(name); }

  // Runs the SQL and keeps its rows, positioned on the first. Throws
  // db::DatabaseError when the engine fails or no statement returns rows.
  data::DataSet& Open();
  // Runs the SQL for its effect; rows of SELECT statements are dropped.
  void ExecSQL();
  void Close();
  bool Active() const { return rows_.Active(); }

  // The rows of the last Open(); inactive before it and after Close().
  data::DataSet& rows() { return rows_; }
  const data::DataSet& rows() const { return rows_; }
  // Rows inserted, updated or deleted by the last Open() or ExecSQL().
  std::int64_t RowsAffected() const { return rows_affected_; }

 protected:
  Query() = default;

  // Runs `sql_` with `params_`. With `want_rows`, fills `rows` (closed and
  // without fields on entry) with the last row-returning statement's rows,
  // and throws when there is none. Returns the rows affected.
  virtual std::int64_t Run(bool want_rows, data::DataSet& rows) = 0;

 private:
  std::string sql_;
  bool session_neutral_ = false;
  data::Params params_;
  data::DataSet rows_;
  std::int64_t rows_affected_ = 0;
};

}  // namespace vlqz::db

#endif  // VLQZ_PLATFORM_DB_QUERY_H_
