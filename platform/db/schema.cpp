/*
 * Answers lookups by scanning the tables in order, each method built on the one before: a column
 * is sought in the first table whose name matches, and a type is read from the column found.
 */
#include "platform/db/schema.h"

#include "platform/db/sql/tokenizer.h"

namespace vlqz::db {

// The result points into tables_, so it must not be used after this Schema is destroyed or
// assigned to.
const TableInfo* Schema::FindTable(std::string_view table) const {
  for (const auto& t : tables_) {
    if (EqualsIgnoreCase(t.name, table)) return &t;
  }
  return nullptr;
}

const ColumnInfo* Schema::FindColumn(std::string_view table, std::string_view column) const {
  const TableInfo* t = FindTable(table);
  if (t == nullptr) return nullptr;
  for (const auto& c : t->columns) {
    if (EqualsIgnoreCase(c.name, column)) return &c;
  }
  return nullptr;
}

std::optional<data::TFieldType> Schema::ColumnType(std::string_view table, std::string_view column) const {
  const ColumnInfo* c = FindColumn(table, column);
  if (c == nullptr) return std::nullopt;
  return c->type;
}

}  // namespace vlqz::db
