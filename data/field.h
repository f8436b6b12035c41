// A dataset column: its name, type and the properties the JSON forms and the
// database engines read.
#ifndef VLQZ_DATA_FIELD_H_
#define VLQZ_DATA_FIELD_H_

#include <memory>
#include <string>

#include "data/field_type.h"

namespace vlqz::data {

class DataSet;

struct Field {
  std::string name;
  TFieldType type = TFieldType::ftUnknown;
  int size = 0;              // declared size (text length, bytes); 0 when none
  std::string origin;        // free text; steers booleans and nested datasets
  bool visible = true;       // hidden fields are left out of row objects
  bool read_only = false;    // decoding rows never writes them
  std::string source_table;  // where an engine read the column; "" if none
  std::string source_column;
  // The rows of an ftDataSet field. Made with the field; shared by copies.
  std::shared_ptr<DataSet> nested;

  Storage storage() const { return StorageOf(type); }
};

}  // namespace vlqz::data

#endif  // VLQZ_DATA_FIELD_H_
