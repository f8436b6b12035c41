// What an engine tells about an alias's tables: their columns with field
// types. The SQL analyzer types a parameter compared with, assigned to or
// inserted into a column by that column's type.
#ifndef VLQZ_PLATFORM_DB_SCHEMA_H_
#define VLQZ_PLATFORM_DB_SCHEMA_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/field_type.h"

namespace vlqz::db {

struct ColumnInfo {
  std::string name;  // as declared
  data::TFieldType type = data::TFieldType::ftUnknown;
  int size = 0;  // text length for ftString; 0 otherwise
};

struct TableInfo {
  std::string name;  // as declared
  std::vector<ColumnInfo> columns;
};

class Schema {
 public:
  Schema() = default;
  explicit Schema(std::vector<TableInfo> tables) : tables_(std::move(tables)) {}

  const std::vector<TableInfo>& tables() const { return tables_; }
  // Table and column names compared ignoring ASCII case; null when absent.
  const TableInfo* FindTable(std::string_view table) const;
  const ColumnInfo* FindColumn(std::string_view table, std::string_view column) const;
  // The column's field type; nullopt when the table or column is unknown.
  std::optional<data::TFieldType> ColumnType(std::string_view table, std::string_view column) const;

 private:
  std::vector<TableInfo> tables_;
};

}  // namespace vlqz::db

#endif  // VLQZ_PLATFORM_DB_SCHEMA_H_
