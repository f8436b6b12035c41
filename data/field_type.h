// The field-type enumeration shared by dataset fields and query parameters.
// The member order and names are part of the wire forms: names travel in the
// field-structure array and in stored queries' parameter headers.
#ifndef VLQZ_DATA_FIELD_TYPE_H_
#define VLQZ_DATA_FIELD_TYPE_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace vlqz::data {

enum class TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle,
};

inline constexpr int kFieldTypeCount = 52;

// "ftInteger" for TFieldType::ftInteger.
std::string_view FieldTypeName(TFieldType type);

// The member whose name equals `name` ignoring ASCII case; nullopt for none.
std::optional<TFieldType> FieldTypeFromName(std::string_view name);

// How a dataset holds values of a type. kNone: the in-memory dataset has no
// storage for it (a nested dataset field keeps its rows elsewhere).
enum class Storage : std::uint8_t {
  kNone,      // no per-record value
  kInt,       // 64-bit integer (booleans as 0/1)
  kFloat,     // double; dates and times as the day count (see datetime.h)
  kCurrency,  // 64-bit integer, value x 10000
  kText,      // UTF-8 text
  kBytes,     // raw bytes
};

// Inline: it is asked for every value a dataset stores or reads.
inline Storage StorageOf(TFieldType type) {
  using T = TFieldType;
  switch (type) {
    case T::ftSmallint:
    case T::ftInteger:
    case T::ftWord:
    case T::ftBoolean:
    case T::ftAutoInc:
    case T::ftLargeint:
    case T::ftLongWord:
    case T::ftShortint:
    case T::ftByte: return Storage::kInt;
    case T::ftFloat:
    case T::ftSingle:
    case T::ftExtended:
    case T::ftBCD:
    case T::ftFMTBcd:
    case T::ftDate:
    case T::ftTime:
    case T::ftDateTime:
    case T::ftTimeStamp:
    case T::ftOraTimeStamp:
    case T::ftTimeStampOffset: return Storage::kFloat;
    case T::ftCurrency: return Storage::kCurrency;
    case T::ftString:
    case T::ftWideString:
    case T::ftMemo:
    case T::ftWideMemo:
    case T::ftFmtMemo:
    case T::ftFixedChar:
    case T::ftFixedWideChar:
    case T::ftOraClob:
    case T::ftGuid: return Storage::kText;
    case T::ftBytes:
    case T::ftVarBytes:
    case T::ftBlob:
    case T::ftGraphic:
    case T::ftStream:
    case T::ftTypedBinary:
    case T::ftOraBlob:
    case T::ftParadoxOle:
    case T::ftDBaseOle: return Storage::kBytes;
    default: return Storage::kNone;
  }
}

}  // namespace vlqz::data

#endif  // VLQZ_DATA_FIELD_TYPE_H_
