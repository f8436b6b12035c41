/*
 * Turns a column's declared SQL type into a dataset field type and a size. The declaration is
 * upper-cased, trimmed and split into a base name and an optional number, then compared with exact
 * names and, failing those, searched for substrings. The first match wins, so the order of the
 * tests is part of the result.
 */
#include "platform/db/embedded/type_map.h"

#include <cctype>
#include <charconv>
#include <string>

namespace vlqz::db::embedded {
namespace {

using data::TFieldType;

// The casts to unsigned char are needed because toupper and isspace are undefined for negative
// char values. Only the ends are trimmed, so DOUBLE PRECISION matches with exactly one space
// inside.
std::string UpperTrim(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  std::size_t start = 0;
  while (start < out.size() && std::isspace(static_cast<unsigned char>(out[start]))) ++start;
  return out.substr(start);
}

}  // namespace

DeclaredType MapDeclaredType(std::string_view declared, bool autoincrement_key) {
  std::string text = UpperTrim(declared);
  // The base name is the text before "(", the size the first number inside.
  std::string base = text.substr(0, text.find('('));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  int size = 0;
  if (auto open = text.find('('); open != std::string::npos) {
    std::size_t i = open + 1;
    while (i < text.size() && text[i] == ' ') ++i;
    // Parsing ends at the first non-digit, so NUMERIC(10,2) gives 10. With VARCHAR(MAX) nothing
    // parses, size stays 0 and the default string size applies below.
    std::from_chars(text.data() + i, text.data() + text.size(), size);
  }

  if (autoincrement_key) return {TFieldType::ftAutoInc, 0};
  if (base == "INTEGER" || base == "INT") return {TFieldType::ftInteger, 0};
  if (base == "SMALLINT") return {TFieldType::ftSmallint, 0};
  if (base == "BIGINT" || base == "LARGEINT") return {TFieldType::ftLargeint, 0};
  if (base == "BOOLEAN" || base == "BOOL") return {TFieldType::ftBoolean, 0};
  if (base == "VARCHAR" || base == "CHAR" || base == "NVARCHAR" || base == "NCHAR" || base == "CHARACTER" ||
      base == "VARYING CHARACTER")
    return {TFieldType::ftString, size > 0 ? size : kDefaultStringSize};
  if (base == "TEXT" || base == "MEMO" || base == "CLOB") return {TFieldType::ftMemo, 0};
  if (base == "FLOAT" || base == "DOUBLE" || base == "DOUBLE PRECISION" || base == "REAL")
    return {TFieldType::ftFloat, 0};
  if (base == "CURRENCY" || base == "MONEY") return {TFieldType::ftCurrency, 0};
  if (base == "NUMERIC" || base == "DECIMAL") return {TFieldType::ftBCD, size};
  if (base == "DATE") return {TFieldType::ftDate, 0};
  if (base == "TIME") return {TFieldType::ftTime, 0};
  if (base == "DATETIME" || base == "TIMESTAMP") return {TFieldType::ftDateTime, 0};
  if (base == "GUID") return {TFieldType::ftGuid, 38};
  if (base == "BLOB") return {TFieldType::ftBlob, 0};

  // SQLite's affinity rules for any other declaration.
  if (base.empty()) return {TFieldType::ftUnknown, 0};
  // INT goes first, as in SQLite, so FLOATING POINT becomes ftLargeint although it also contains
  // FLOA. VARCHAR2(20) misses the exact names, contains CHAR and becomes ftMemo without its size.
  if (base.find("INT") != std::string::npos) return {TFieldType::ftLargeint, 0};
  if (base.find("CHAR") != std::string::npos || base.find("CLOB") != std::string::npos ||
      base.find("TEXT") != std::string::npos)
    return {TFieldType::ftMemo, 0};
  if (base.find("BLOB") != std::string::npos) return {TFieldType::ftBlob, 0};
  if (base.find("REAL") != std::string::npos || base.find("FLOA") != std::string::npos ||
      base.find("DOUB") != std::string::npos)
    return {TFieldType::ftFloat, 0};
  return {TFieldType::ftBCD, 0};
}

}  // namespace vlqz::db::embedded
