/*
 * Translates field types to names and back through one constant table indexed by the enumerator's
 * value. Both directions read that table, so its entries must follow the enumeration in
 * data/field_type.h member by member.
 */
#include "data/field_type.h"
#include "base/text.h"

#include <array>

namespace vlqz::data {
namespace {

// A swapped pair would give two types each other's names. Too short a list still compiles and
// leaves empty names at the end, so extend it together with kFieldTypeCount.
constexpr std::array<std::string_view, kFieldTypeCount> kNames = {
    "ftUnknown",    "ftString",          "ftSmallint",      "ftInteger",     "ftWord",         "ftBoolean",
    "ftFloat",      "ftCurrency",        "ftBCD",           "ftDate",        "ftTime",         "ftDateTime",
    "ftBytes",      "ftVarBytes",        "ftAutoInc",       "ftBlob",        "ftMemo",         "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle",      "ftDBaseOle",      "ftTypedBinary", "ftCursor",       "ftFixedChar",
    "ftWideString", "ftLargeint",        "ftADT",           "ftArray",       "ftReference",    "ftDataSet",
    "ftOraBlob",    "ftOraClob",         "ftVariant",       "ftInterface",   "ftIDispatch",    "ftGuid",
    "ftTimeStamp",  "ftFMTBcd",          "ftFixedWideChar", "ftWideMemo",    "ftOraTimeStamp", "ftOraInterval",
    "ftLongWord",   "ftShortint",        "ftByte",          "ftExtended",    "ftConnection",   "ftParams",
    "ftStream",     "ftTimeStampOffset", "ftObject",        "ftSingle",
};

}  // namespace

std::string_view FieldTypeName(TFieldType type) {
  auto i = static_cast<std::size_t>(type);
  // The bound matters for values cast from integers: 52 gives an empty name.
  return i < kNames.size() ? kNames[i] : std::string_view();
}

std::optional<TFieldType> FieldTypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (EqualsIgnoreCase(kNames[i], name)) return static_cast<TFieldType>(i);
  return std::nullopt;
}

}  // namespace vlqz::data
