/*
 * Computes a field's record-buffer size with a single switch over its type. The declared size
 * counts only for the string, GUID and byte types; the other cases return constants.
 */
#include "json/field_data_size.h"

namespace vlqz::json {

int FieldDataSize(data::TFieldType type, int size) {
  using T = data::TFieldType;
  // A negative size counts as 0, so ftString with -5 still gives 1, the terminating zero.
  const int s = size < 0 ? 0 : size;
  switch (type) {
    case T::ftString:
    case T::ftFixedChar:
    case T::ftGuid: return s + 1;
    case T::ftWideString:
    case T::ftFixedWideChar: return (s + 1) * 2;
    case T::ftBytes: return s;
    case T::ftVarBytes: return s + 2;
    case T::ftShortint:
    case T::ftByte: return 1;
    case T::ftSmallint:
    case T::ftWord:
    case T::ftBoolean: return 2;
    case T::ftInteger:
    case T::ftAutoInc:
    case T::ftLongWord:
    case T::ftDate:
    case T::ftTime:
    case T::ftSingle: return 4;
    case T::ftFloat:
    case T::ftCurrency:
    case T::ftDateTime:
    case T::ftLargeint: return 8;
    case T::ftExtended: return 10;
    case T::ftTimeStamp:
    case T::ftOraTimeStamp: return 16;
    case T::ftTimeStampOffset: return 18;
    case T::ftBCD:
    case T::ftFMTBcd: return 34;
    // A type without its own case lands here and adds nothing to a sum of sizes, so a newly added
    // type needs a case above if it takes record space.
    default: return 0;
  }
}

}  // namespace vlqz::json
