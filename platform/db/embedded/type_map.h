// Field types of the embedded engine's columns, from their declared types:
//
//   INTEGER, INT -> ftInteger        SMALLINT -> ftSmallint
//   BIGINT, LARGEINT -> ftLargeint   BOOLEAN, BOOL -> ftBoolean
//   VARCHAR(n), CHAR(n) -> ftString, size n (no size: 255)
//   TEXT, MEMO, CLOB -> ftMemo       FLOAT, DOUBLE, REAL -> ftFloat
//   CURRENCY, MONEY -> ftCurrency    NUMERIC, DECIMAL -> ftBCD
//   DATE -> ftDate  TIME -> ftTime   DATETIME, TIMESTAMP -> ftDateTime
//   GUID -> ftGuid                   BLOB -> ftBlob
//
// An INTEGER PRIMARY KEY of a table declared AUTOINCREMENT is ftAutoInc (the
// caller tells). Anything else falls back to SQLite's own affinity rules.
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_TYPE_MAP_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_TYPE_MAP_H_

#include <string_view>

#include "data/field_type.h"

namespace vlqz::db::embedded {

inline constexpr int kDefaultStringSize = 255;

struct DeclaredType {
  data::TFieldType type = data::TFieldType::ftUnknown;
  int size = 0;
};

DeclaredType MapDeclaredType(std::string_view declared, bool autoincrement_key = false);

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_TYPE_MAP_H_
