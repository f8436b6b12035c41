/*
 * Checks the size rules from one table of type, declared size and expected bytes.
 */
#include "json/field_data_size.h"

#include <gtest/gtest.h>

namespace vlqz::json {
namespace {

using T = data::TFieldType;

// Fixed-size types pass 0 to show that their result does not come from the declared size. The
// ftString row with -5 expects 1, which holds the clamp to 0 in place.
TEST(FieldDataSize, OneRulePerType) {
  const struct {
    T type;
    int size, expected;
  } cases[] = {
      {T::ftString, 20, 21}, {T::ftWideString, 20, 42}, {T::ftGuid, 38, 39},     {T::ftInteger, 0, 4},
      {T::ftSmallint, 0, 2}, {T::ftBoolean, 0, 2},      {T::ftLargeint, 0, 8},   {T::ftFloat, 0, 8},
      {T::ftCurrency, 0, 8}, {T::ftDate, 0, 4},         {T::ftDateTime, 0, 8},   {T::ftTimeStamp, 0, 16},
      {T::ftBCD, 0, 34},     {T::ftBytes, 16, 16},      {T::ftVarBytes, 16, 18}, {T::ftBlob, 0, 0},
      {T::ftMemo, 0, 0},     {T::ftByte, 0, 1},         {T::ftString, -5, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldDataSize(c.type, c.size), c.expected) << data::FieldTypeName(c.type);
}

}  // namespace
}  // namespace vlqz::json
