// The dataset converter: the four JSON forms of a dataset and its parameters,
// and the way back from a field-structure array and a row array.
//
// Forms (all written by the compact writer, writer.h):
//  - row array: one object per record, one pair per visible field; values
//    by field type (see dataset_converter.cpp for the table). String-type
//    values pass the value escaping of escape.h before the writer's.
//  - metadata array: {"label","key","type"} per field, visible or not.
//  - field-structure array: {"FieldName","Size","DataType"} per field.
//  - parameter array: {"label","key","required":"true","type"} per parameter.
// A field or parameter with an empty name is left out of every form.
// Each form is nullopt when there is nothing to encode; callers then answer
// with "[{}]" (kEmptyResult).
//
// Every failure raises ConversionError with its message; a form
// that fails is never returned in part.
#ifndef VLQZ_JSON_DATASET_CONVERTER_H_
#define VLQZ_JSON_DATASET_CONVERTER_H_

#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "base/error.h"
#include "data/dataset.h"
#include "data/param.h"
#include "json/writer.h"

namespace vlqz::json {

class ConversionError : public Error {
 public:
  using Error::Error;
};

// The JSON forms of a dataset.
class DataSetJson {
 public:
  explicit DataSetJson(data::DataSet& dataset) : dataset_(dataset) {}

  // The row array, or nullopt when the dataset has no records. Walks from
  // the first record and returns to the record that was current.
  std::optional<std::string> AsJSONArray();
  // The metadata array, or nullopt when the dataset has no fields.
  std::optional<std::string> AsJSONStructure() const;
  // The field-structure array, or nullopt when the dataset has no fields.
  std::optional<std::string> AsJSON_TFieldStructure() const;

 private:
  data::DataSet& dataset_;
};

// The JSON form of a parameter list.
class ParamsJson {
 public:
  explicit ParamsJson(const data::Params& params) : params_(params) {}
  // The parameter array, or nullopt when there are no parameters.
  std::optional<std::string> AsJSONParams() const;

 private:
  const data::Params& params_;
};

// A field-structure array or row array, read back into a dataset.
class JsonRows {
 public:
  // `value` may be null (no JSON value at all); it is not owned.
  explicit JsonRows(const rapidjson::Value* value) : value_(value) {}

  // Builds the fields of a closed dataset without fields from a
  // field-structure array.
  void ToStructure(data::DataSet& dataset) const;
  // Appends the rows of a row array (nested arrays included) to an open
  // dataset. A failing row is cancelled and the failure raised.
  void ToDataSet(data::DataSet& dataset) const;

 private:
  const rapidjson::Value* value_;
};

// The "type" text of the metadata form; empty for types it does not name.
std::string_view MetadataTypeName(data::TFieldType type);

}  // namespace vlqz::json

#endif  // VLQZ_JSON_DATASET_CONVERTER_H_
