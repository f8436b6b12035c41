// How the embedded engine stores the application's values in SQLite:
// booleans as 0/1, dates as "yyyy-mm-dd", times as "hh:nn:ss", date-times as
// "yyyy-mm-dd hh:nn:ss" (so SQLite's date functions and text comparisons
// work), currency as a real number, GUIDs as braced upper-case text.
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_VALUES_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_VALUES_H_

#include <sqlite3.h>

#include <optional>
#include <string_view>

#include "data/dataset.h"
#include "data/param.h"
#include "data/value.h"

namespace vlqz::db::embedded {

// Binds `value` (typed `type` when the value itself is untyped text) to
// parameter `index` (from 1) of `stmt`. Throws vlqz::Error for a GUID
// parameter whose text is not a GUID.
void BindValue(sqlite3_stmt* stmt, int index, const data::Value& value, data::TFieldType type);

// Column `col` of the current row of `stmt` into column `field` of the
// dataset's current record, converted to that field's type.
void ReadColumn(sqlite3_stmt* stmt, int col, data::DataSet& rows, std::size_t field);

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_VALUES_H_
