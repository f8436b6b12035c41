/*
 * Carries single values between the application's types and SQLite's storage classes, in both
 * directions. Binding is steered by the kind of the value itself, with the parameter type
 * consulted for text alone; reading is steered by the storage of the target field, with SQLite's
 * actual column type deciding which conversion applies. The two sides must stay in step, since
 * what one writes the other has to read back.
 */
#include "platform/db/embedded/values.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/error.h"
#include "base/guid.h"
#include "data/datetime.h"
#include "data/text_convert.h"

namespace vlqz::db::embedded {
namespace {

using data::TFieldType;
using data::Value;

// SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so callers may pass text that
// dies before the statement is stepped.
void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

void BindValue(sqlite3_stmt* stmt, int index, const Value& value, TFieldType type) {
  switch (value.kind()) {
    case Value::Kind::kNull: sqlite3_bind_null(stmt, index); return;
    case Value::Kind::kInteger:
    case Value::Kind::kBoolean: sqlite3_bind_int64(stmt, index, value.int_value()); return;
    case Value::Kind::kCurrency:
      // The integer counts ten-thousandths: 123400 is bound as 12.34.
      sqlite3_bind_double(stmt, index, static_cast<double>(value.int_value()) / 10000.0);
      return;
    case Value::Kind::kFloat: sqlite3_bind_double(stmt, index, value.float_value()); return;
    case Value::Kind::kDate: BindText(stmt, index, data::DateTimeTextWithMs(value.float_value(), true, false)); return;
    case Value::Kind::kTime: BindText(stmt, index, data::DateTimeTextWithMs(value.float_value(), false, true)); return;
    case Value::Kind::kDateTime:
      BindText(stmt, index, data::DateTimeTextWithMs(value.float_value(), true, true));
      return;
    case Value::Kind::kBytes:
      sqlite3_bind_blob(stmt, index, value.text().data(), static_cast<int>(value.text().size()), SQLITE_TRANSIENT);
      return;
    case Value::Kind::kGuid:
    case Value::Kind::kText:
      // GUIDs are brought to one spelling before binding, because SQLite compares text byte by
      // byte by default. Plain text gets this treatment only when the parameter is typed ftGuid.
      if (value.kind() == Value::Kind::kGuid || type == TFieldType::ftGuid) {
        auto guid = NormalizeGuid(value.text());
        if (!guid) throw vlqz::Error("'" + value.text() + "' is not a valid GUID");
        BindText(stmt, index, *guid);
        return;
      }
      BindText(stmt, index, value.text());
      return;
  }
}

void ReadColumn(sqlite3_stmt* stmt, int col, data::DataSet& rows, std::size_t field) {
  // The type is asked before any value is fetched, as SQLite leaves it undefined once a fetch has
  // converted the column.
  const int kind = sqlite3_column_type(stmt, col);
  if (kind == SQLITE_NULL) return;  // appended records start null
  const TFieldType type = rows.field(field).type;
  switch (data::StorageOf(type)) {
    case data::Storage::kInt:
      if (kind == SQLITE_TEXT && type == TFieldType::ftBoolean) {
        std::string_view t(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
        // Any other text, such as "yes", reads as false.
        rows.SetBoolean(field, t == "1" || t == "true" || t == "TRUE" || t == "True");
      } else if (kind == SQLITE_FLOAT) {
        // Rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3, where
        // sqlite3_column_int64 would cut off the fraction.
        rows.SetInteger(field, std::llround(sqlite3_column_double(stmt, col)));
      } else {
        rows.SetInteger(field, sqlite3_column_int64(stmt, col));
      }
      return;
    case data::Storage::kFloat:
    case data::Storage::kCurrency: {
      const bool dated = type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime ||
                         type == TFieldType::ftTimeStamp;
      // A date column holding a number skips the parser and is stored below as the float it is.
      if (dated && kind == SQLITE_TEXT) {
        std::string_view t(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
        auto days = data::ParseDateTimeText(t);
        if (days) rows.SetFloat(field, *days);
        return;  // text that is no date-time reads as null
      }
      if (type == TFieldType::ftCurrency)
        rows.SetCurrency(field, sqlite3_column_double(stmt, col));
      else
        rows.SetFloat(field, sqlite3_column_double(stmt, col));
      return;
    }
    case data::Storage::kText: {
      // Fetching the text first converts a number to text if need be, so the byte count taken
      // afterwards belongs to that text.
      const unsigned char* t = sqlite3_column_text(stmt, col);
      rows.SetText(field, std::string_view(reinterpret_cast<const char*>(t),
                                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
      return;
    }
    case data::Storage::kBytes: {
      // For a zero-length BLOB SQLite returns a null pointer; with length 0 that still makes a
      // valid empty view.
      const void* b = sqlite3_column_blob(stmt, col);
      rows.SetBytes(field, std::string_view(static_cast<const char*>(b),
                                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
      return;
    }
    case data::Storage::kNone: return;
  }
}

}  // namespace vlqz::db::embedded
