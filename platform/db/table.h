// A table of an open database, read into a dataset and edited row by row.
//
// Set the name (and optionally the index, range, filter and time-out), then
// Open(). The index names the columns a range applies to: SetRange(values)
// keeps the rows whose leading index columns equal `values` (equal start and
// end of the range). The filter is a dataset filter expression (data/filter.h)
// applied while Filtered() is on.
//
// Edit() or Append(), set values on rows(), then Post() writes the row to the
// database at once. Appended rows get their defaults and auto-assigned keys
// back from the database on Post().
#ifndef VLQZ_PLATFORM_DB_TABLE_H_
#define VLQZ_PLATFORM_DB_TABLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.h"
#include "data/value.h"

namespace vlqz::db {

class Table {
 public:
  virtual ~Table() = default;

  void SetTableName(std::string_view name) { table_name_.assign(name); }
  const std::string& TableName() const { return table_name_; }
  void SetIndexName(std::string_view name) { index_name_.assign(name); }
  const std::string& IndexName() const { return index_name_; }

  // Applies at once when open; kept for the next Open() otherwise.
  void SetFilter(std::string_view expression);
  const std::string& Filter() const { return filter_; }
  void SetFiltered(bool on);
  bool Filtered() const { return filtered_; }

  // Longest wait, in ms, for another connection's lock on each operation.
  void SetTimeout(int ms) { timeout_ms_ = ms; }
  int Timeout() const { return timeout_ms_; }

  // A range on the index: equal start and end. Re-reads the rows when open.
  void SetRange(std::vector<data::Value> values);
  void CancelRange();
  const std::vector<data::Value>& Range() const { return range_; }

  // Reads the rows (range applied) and positions on the first.
  void Open();
  void Close();
  // Reads the rows again, keeping name, index, range and filter.
  void Refresh();
  bool Active() const { return rows_.Active(); }

  data::DataSet& rows() { return rows_; }
  const data::DataSet& rows() const { return rows_; }

  void Edit();
  void Append();
  // Writes the edited or appended row; throws db::DatabaseError on failure
  // (the row stays in edit so the caller may Cancel()).
  void Post();
  void Cancel();

 protected:
  Table() = default;

  // Fills `rows` (closed, without fields) with the rows of TableName() in the
  // range, and remembers how to find each physical row again.
  virtual void Load(data::DataSet& rows) = 0;
  // Writes the current row of `rows`. `appended` tells an insert from an
  // update; `before` holds the row's values as they were at Edit().
  virtual void Write(data::DataSet& rows, bool appended, const std::vector<data::Value>& before) = 0;
  // Called after the written row is posted to `rows`. `row` is its physical
  // row: a row the filter no longer shows has left the view, so the current
  // row may already be another one.
  virtual void AfterPost(std::uint32_t row, bool appended) {}

 private:
  void ApplyFilter();

  std::string table_name_;
  std::string index_name_;
  std::string filter_;
  bool filtered_ = false;
  int timeout_ms_ = 10000;
  std::vector<data::Value> range_;
  data::DataSet rows_;
  std::vector<data::Value> before_;
};

}  // namespace vlqz::db

#endif  // VLQZ_PLATFORM_DB_TABLE_H_
