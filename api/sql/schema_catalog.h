// What the SQL analyzer needs to know about a database: which tables exist and
// the field type of each of their columns. Each database engine implements
// this over its own metadata; names are matched without regard to ASCII case.
// Implementations must be safe to call from several threads at once.
#ifndef VLQZ_API_SQL_SCHEMA_CATALOG_H_
#define VLQZ_API_SQL_SCHEMA_CATALOG_H_

#include <optional>
#include <string_view>

#include "data/field_type.h"

namespace vlqz::api {

class SchemaCatalog {
 public:
  virtual ~SchemaCatalog() = default;

  // The field type of `column` of `table`; nullopt when the table or the
  // column does not exist.
  virtual std::optional<data::TFieldType> ColumnType(std::string_view table, std::string_view column) const = 0;
  virtual bool HasTable(std::string_view table) const = 0;
};

}  // namespace vlqz::api

#endif  // VLQZ_API_SQL_SCHEMA_CATALOG_H_
