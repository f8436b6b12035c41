/*
 * Runs SQL through the engine's Run(), closing the previous result first, and carries parameter
 * values over when the text changes.
 */
#include "platform/db/query.h"

#include <vector>

#include "platform/db/sql/parameters.h"

namespace vlqz::db {

void Query::SetSQL(std::string_view sql) {
  Close();
  session_neutral_ = false;
  // Moved aside so the new list follows the new text: going from :A, :B to :B, :C keeps B's value
  // and drops A.
  data::Params old = std::move(params_);
  params_ = data::Params();
  sql_.assign(sql);
  for (const std::string& name : sql::ListParameters(sql_)) {
    if (const data::Param* kept = old.Find(name)) {
      data::Param& p = params_.Add(name, kept->type());
      p.SetValue(kept->value());
    } else {
      params_.Add(name);
    }
  }
}

data::DataSet& Query::Open() {
  Close();
  rows_affected_ = Run(true, rows_);
  if (!rows_.Active()) rows_.Open();
  rows_.First();
  return rows_;
}

void Query::ExecSQL() {
  Close();
  // A local dataset takes the rows, so rows_ stays inactive after ExecSQL().
  data::DataSet discarded;
  rows_affected_ = Run(false, discarded);
}

void Query::Close() {
  rows_.Close();
  rows_.ClearFields();
}

}  // namespace vlqz::db
