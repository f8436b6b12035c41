// An in-memory SchemaCatalog for tests.
#ifndef VLQZ_API_SQL_FAKE_CATALOG_H_
#define VLQZ_API_SQL_FAKE_CATALOG_H_

#include <cctype>
#include <map>
#include <string>
#include <utility>

#include "api/sql/schema_catalog.h"

namespace vlqz::api {

// Keeps column types by table and column name, both lower-cased on the way in and on lookup, so
// names match whatever their case.
class FakeCatalog : public SchemaCatalog {
 public:
  // Adding the same column again replaces its type; returning *this lets calls be chained.
  FakeCatalog& Add(std::string_view table, std::string_view column, data::TFieldType type) {
    tables_[Lower(table)][Lower(column)] = type;
    return *this;
  }

  std::optional<data::TFieldType> ColumnType(std::string_view table, std::string_view column) const override {
    auto t = tables_.find(Lower(table));
    if (t == tables_.end()) return std::nullopt;
    auto c = t->second.find(Lower(column));
    if (c == t->second.end()) return std::nullopt;
    return c->second;
  }
  // A table exists here only once a column was added to it.
  bool HasTable(std::string_view table) const override { return tables_.count(Lower(table)) > 0; }

 private:
  static std::string Lower(std::string_view s) {
    std::string out(s);
    // tolower needs a non-negative value, hence the unsigned char cast.
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  }
  std::map<std::string, std::map<std::string, data::TFieldType>> tables_;
};

}  // namespace vlqz::api

#endif  // VLQZ_API_SQL_FAKE_CATALOG_H_
