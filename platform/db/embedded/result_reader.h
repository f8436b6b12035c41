// Turns the rows of a SQLite statement into a dataset: each column's field
// type and size from its declared type (type_map.h), its source table and
// column from SQLite's column metadata, and for an expression column a type
// taken from its values (a comparison such as "count(*) = 1 AS Found" reads
// as a boolean). Values go in through the dataset's typed setters.
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_RESULT_READER_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_RESULT_READER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "data/dataset.h"
#include "platform/db/embedded/connection.h"

namespace vlqz::db::embedded {

// Reads every row of `stmt` (prepared from `statement_text`, parameters
// bound) into `rows`, which must be closed and without fields; leaves it open.
// With `rowids`, column 0 is the row id: it is left out of the dataset and
// collected there instead, one entry per row in order.
void ReadResult(Connection& connection, Statement& stmt, std::string_view statement_text, data::DataSet& rows,
                std::vector<std::int64_t>* rowids = nullptr);

// For each item of the statement's select list, whether it is a comparison
// or logical expression (its value a truth value). Empty when the list
// cannot be matched to columns (a "*" among the items).
std::vector<bool> ComparisonColumns(std::string_view select_statement);

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_RESULT_READER_H_
