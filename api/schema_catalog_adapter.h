// The SQL analyzer's view of an open database: its schema, read once.
#ifndef VLQZ_API_SCHEMA_CATALOG_ADAPTER_H_
#define VLQZ_API_SCHEMA_CATALOG_ADAPTER_H_

#include "api/sql/schema_catalog.h"
#include "platform/db/schema.h"

namespace vlqz::api {

class SchemaCatalogAdapter : public SchemaCatalog {
 public:
  explicit SchemaCatalogAdapter(db::Schema schema) : schema_(std::move(schema)) {}
  std::optional<data::TFieldType> ColumnType(std::string_view table, std::string_view column) const override {
    return schema_.ColumnType(table, column);
  }
  bool HasTable(std::string_view table) const override { return schema_.FindTable(table) != nullptr; }

 private:
  const db::Schema schema_;
};

}  // namespace vlqz::api

#endif  // VLQZ_API_SCHEMA_CATALOG_ADAPTER_H_
