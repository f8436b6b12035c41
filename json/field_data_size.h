// The data size of a field: the bytes one value of it takes in a record
// buffer, as the database interface reports it (the REST pipeline sums these
// for its "Record_size" header). One rule per field type:
//
//   ftString, ftFixedChar, ftGuid             size + 1 (a terminating zero)
//   ftWideString, ftFixedWideChar             (size + 1) x 2
//   ftBytes                                   size
//   ftVarBytes                                size + 2 (a length prefix)
//   ftShortint, ftByte                        1
//   ftSmallint, ftWord, ftBoolean             2
//   ftInteger, ftAutoInc, ftLongWord,
//   ftDate, ftTime, ftSingle                  4
//   ftFloat, ftCurrency, ftDateTime,
//   ftLargeint                                8
//   ftExtended                                10
//   ftTimeStamp, ftOraTimeStamp               16 (date and time parts)
//   ftTimeStampOffset                         18 (with the zone offset)
//   ftBCD, ftFMTBcd                           34 (packed decimal)
//   every other type (blobs, memos, nested
//   and object types, ftUnknown)              0: held outside the record
#ifndef VLQZ_JSON_FIELD_DATA_SIZE_H_
#define VLQZ_JSON_FIELD_DATA_SIZE_H_

#include "data/field.h"

namespace vlqz::json {

int FieldDataSize(data::TFieldType type, int size);
inline int FieldDataSize(const data::Field& field) { return FieldDataSize(field.type, field.size); }

}  // namespace vlqz::json

#endif  // VLQZ_JSON_FIELD_DATA_SIZE_H_
