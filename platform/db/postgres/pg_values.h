// Values between the application and PostgreSQL, all in text form except
// bytes:
//
//   int2 -> ftSmallint   int4 -> ftInteger   int8 -> ftLargeint
//   (an identity or serial column -> ftAutoInc)
//   bool -> ftBoolean    varchar(n), bpchar(n) -> ftString, size n
//   text -> ftMemo       float4, float8 -> ftFloat    money -> ftCurrency
//   numeric(p,s) -> ftBCD, size p     date -> ftDate   time -> ftTime
//   timestamp, timestamptz -> ftDateTime
//   uuid -> ftGuid (braced upper-case text, size 38)   bytea -> ftBlob
//   anything else -> ftMemo (its text form)
//
// Parameters: integers go as int8, floats as float8, booleans as bool,
// dates, times and date-times as date, time and timestamp, GUIDs as uuid,
// bytes as bytea; text (and a float for a currency or decimal parameter)
// goes untyped, so the server reads it as the type the statement needs there
// (as the embedded engine's untyped text would).
#ifndef VLQZ_PLATFORM_DB_POSTGRES_PG_VALUES_H_
#define VLQZ_PLATFORM_DB_POSTGRES_PG_VALUES_H_

#include <libpq-fe.h>

#include <optional>
#include <string_view>

#include "data/dataset.h"
#include "data/value.h"
#include "platform/db/postgres/pg_connection.h"

namespace vlqz::db::postgres {

inline constexpr unsigned int kBoolOid = 16;
inline constexpr unsigned int kByteaOid = 17;
inline constexpr unsigned int kInt8Oid = 20;
inline constexpr unsigned int kInt2Oid = 21;
inline constexpr unsigned int kInt4Oid = 23;
inline constexpr unsigned int kTextOid = 25;
inline constexpr unsigned int kFloat4Oid = 700;
inline constexpr unsigned int kFloat8Oid = 701;
inline constexpr unsigned int kMoneyOid = 790;
inline constexpr unsigned int kBpcharOid = 1042;
inline constexpr unsigned int kVarcharOid = 1043;
inline constexpr unsigned int kDateOid = 1082;
inline constexpr unsigned int kTimeOid = 1083;
inline constexpr unsigned int kTimestampOid = 1114;
inline constexpr unsigned int kTimestamptzOid = 1184;
inline constexpr unsigned int kNumericOid = 1700;
inline constexpr unsigned int kUuidOid = 2950;

struct PgFieldType {
  data::TFieldType type = data::TFieldType::ftMemo;
  int size = 0;
};

// The field type of a column of type `oid` with modifier `typmod`;
// `generated_key`: an identity or serial column.
PgFieldType MapPgType(unsigned int oid, int typmod, bool generated_key);

// `value` as a parameter; `type` is the parameter's declared type (for a
// null, and for text set on a GUID parameter). Throws vlqz::Error for a GUID
// parameter whose text is not a GUID.
PgValue ToPgValue(const data::Value& value, data::TFieldType type);

// Value `col` of row `row` of `r` into column `field` of the dataset's
// current record, converted to that field's type. Nulls are left null.
void ReadPgValue(const PGresult* r, int row, int col, data::DataSet& rows, std::size_t field);

// Day count of ISO "yyyy-mm-dd", "hh:nn:ss[.f]" or "yyyy-mm-dd hh:nn:ss[.f]"
// (a time-zone offset after it ignored); nullopt for anything else.
std::optional<double> ParsePgDateTime(std::string_view text);

}  // namespace vlqz::db::postgres

#endif  // VLQZ_PLATFORM_DB_POSTGRES_PG_VALUES_H_
