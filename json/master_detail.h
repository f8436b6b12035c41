// Master/detail data in JSON, both ways.
//
// Posting: a body {"<master value>": ..., "details": [{...}, {...}]} whose
// "details" lines are handed one at a time to the detail query.
//
// Reading: a result is master/detail when one column name contains
// "master_id" and one contains "detail!" (both case-sensitive). It is then
// written as one object per master (the columns without "detail!") with a
// last pair "detail" holding the row array of its lines (the columns with
// "detail!" or "master_id") whose "master_id" equals the master's key.
// Consecutive rows with the same key make one master; rows of one master
// that are not consecutive stay separate masters.
#ifndef VLQZ_JSON_MASTER_DETAIL_H_
#define VLQZ_JSON_MASTER_DETAIL_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "data/dataset.h"

namespace vlqz::json {

// A body that is JSON but lacks a proper "details" array.
class EMasterDetailException : public Error {
 public:
  using Error::Error;
};

// The number of elements of the body's "details" array; 0 when the body is
// not JSON (or not valid UTF-8). Throws EMasterDetailException when the body
// is not an object with a "details" array.
int GetJSONDetailCount(std::string_view JSONString);

// Element `Row` (from 0) of the body's "details" array as compact JSON text;
// "" when the body is not JSON. Throws EMasterDetailException as above, and
// when that element does not exist or is not an object.
std::string GetJSONDetailRow(std::string_view JSONString, int Row);

// Opens the dataset if needed, applies the naming rule and logs
// "Is Master Detail" with the answer.
bool IsMasterDetail(data::DataSet& dataSet);

// The nested row array (`meta` false) or the nested metadata array (`meta`
// true) of an open master/detail result. The data form needs a column named
// master_id (ignoring case) and fails with vlqz::Error without one.
std::string MasterDetailtoJSON(data::DataSet& dataSet, bool meta);

}  // namespace vlqz::json

#endif  // VLQZ_JSON_MASTER_DETAIL_H_
