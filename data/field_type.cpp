#include "data/field_type.h"

#include <array>

namespace vlqz::data {
namespace {

constexpr std::array<std::string_view, kFieldTypeCount> kNames = {
    "ftUnknown",    "ftString",        "ftSmallint",    "ftInteger",
    "ftWord",       "ftBoolean",       "ftFloat",       "ftCurrency",
    "ftBCD",        "ftDate",          "ftTime",        "ftDateTime",
    "ftBytes",      "ftVarBytes",      "ftAutoInc",     "ftBlob",
    "ftMemo",       "ftGraphic",       "ftFmtMemo",     "ftParadoxOle",
    "ftDBaseOle",   "ftTypedBinary",   "ftCursor",      "ftFixedChar",
    "ftWideString", "ftLargeint",      "ftADT",         "ftArray",
    "ftReference",  "ftDataSet",       "ftOraBlob",     "ftOraClob",
    "ftVariant",    "ftInterface",     "ftIDispatch",   "ftGuid",
    "ftTimeStamp",  "ftFMTBcd",        "ftFixedWideChar", "ftWideMemo",
    "ftOraTimeStamp", "ftOraInterval", "ftLongWord",    "ftShortint",
    "ftByte",       "ftExtended",      "ftConnection",  "ftParams",
    "ftStream",     "ftTimeStampOffset", "ftObject",    "ftSingle",
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

std::string_view FieldTypeName(TFieldType type) {
  auto i = static_cast<std::size_t>(type);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

std::optional<TFieldType> FieldTypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (EqualsIgnoreCase(kNames[i], name)) return static_cast<TFieldType>(i);
  return std::nullopt;
}

Storage StorageOf(TFieldType type) {
  using T = TFieldType;
  switch (type) {
    case T::ftSmallint: case T::ftInteger: case T::ftWord: case T::ftBoolean:
    case T::ftAutoInc: case T::ftLargeint: case T::ftLongWord:
    case T::ftShortint: case T::ftByte:
      return Storage::kInt;
    case T::ftFloat: case T::ftSingle: case T::ftExtended: case T::ftBCD:
    case T::ftFMTBcd: case T::ftDate: case T::ftTime: case T::ftDateTime:
    case T::ftTimeStamp: case T::ftOraTimeStamp: case T::ftTimeStampOffset:
      return Storage::kFloat;
    case T::ftCurrency:
      return Storage::kCurrency;
    case T::ftString: case T::ftWideString: case T::ftMemo: case T::ftWideMemo:
    case T::ftFmtMemo: case T::ftFixedChar: case T::ftFixedWideChar:
    case T::ftOraClob: case T::ftGuid:
      return Storage::kText;
    case T::ftBytes: case T::ftVarBytes: case T::ftBlob: case T::ftGraphic:
    case T::ftStream: case T::ftTypedBinary: case T::ftOraBlob:
    case T::ftParadoxOle: case T::ftDBaseOle:
      return Storage::kBytes;
    default:
      return Storage::kNone;
  }
}

}  // namespace vlqz::data
