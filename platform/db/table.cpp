/*
 * Keeps a dataset in step with a database table, while a subclass does the reading in Load() and
 * the writing in Write(). Settings are stored first; on an open table a filter is then applied in
 * place, whereas a range reads the rows again.
 */
#include "platform/db/table.h"

namespace vlqz::db {

void Table::SetFilter(std::string_view expression) {
  filter_.assign(expression);
  if (Active()) ApplyFilter();
}

void Table::SetFiltered(bool on) {
  filtered_ = on;
  if (Active()) ApplyFilter();
}

void Table::SetRange(std::vector<data::Value> values) {
  range_ = std::move(values);
  if (Active()) Refresh();
}

void Table::CancelRange() {
  range_.clear();
  if (Active()) Refresh();
}

void Table::Open() {
  Close();
  Load(rows_);
  if (!rows_.Active()) rows_.Open();
  ApplyFilter();
  rows_.First();
}

void Table::Close() {
  rows_.Close();
  rows_.ClearFields();
}

void Table::Refresh() { Open(); }

void Table::Edit() {
  rows_.Edit();
  before_.clear();
  for (std::size_t c = 0; c < rows_.FieldCount(); ++c) before_.push_back(rows_.GetValue(c));
}

void Table::Append() {
  rows_.Append();
  before_.clear();
}

void Table::Post() {
  const bool appended = rows_.state() == data::DataSet::State::kInsert;
  // The database comes first: if Write() throws, the dataset is not posted and before_ is kept for
  // another Post() or a Cancel().
  Write(rows_, appended, before_);
  const std::uint32_t row = rows_.GetBookmark().row;
  rows_.Post();
  before_.clear();
  AfterPost(row, appended);
}

void Table::Cancel() {
  rows_.Cancel();
  before_.clear();
}

void Table::ApplyFilter() {
  rows_.SetFiltered(false);
  rows_.SetFilter(filter_);
  // An empty expression leaves filtering off even while filtered_ is set.
  rows_.SetFiltered(filtered_ && !filter_.empty());
}

}  // namespace vlqz::db
