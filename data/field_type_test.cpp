/*
 * Pins the field-type names, their numeric positions and a sample of the storage classes. The
 * round trip from member to name and back runs over the whole enumeration.
 */
#include "data/field_type.h"

#include <gtest/gtest.h>

namespace vlqz::data {
namespace {

TEST(FieldType, NamesFollowTheEnumerationOrder) {
  EXPECT_EQ(FieldTypeName(TFieldType::ftUnknown), "ftUnknown");
  EXPECT_EQ(FieldTypeName(TFieldType::ftInteger), "ftInteger");
  // Fixed positions, here and at the end, catch a member inserted or removed earlier, which would
  // shift the later values.
  EXPECT_EQ(static_cast<int>(TFieldType::ftGuid), 35);
  EXPECT_EQ(FieldTypeName(TFieldType::ftGuid), "ftGuid");
  EXPECT_EQ(static_cast<int>(TFieldType::ftSingle), 51);
  EXPECT_EQ(FieldTypeName(TFieldType::ftSingle), "ftSingle");
  // 52 is one past ftSingle, so the result must be empty and not a read beyond the table.
  EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(52)), "");
}

TEST(FieldType, EveryNameReadsBackToItsMember) {
  for (int i = 0; i < kFieldTypeCount; ++i) {
    auto t = static_cast<TFieldType>(i);
    auto back = FieldTypeFromName(FieldTypeName(t));
    // Stops the test before the dereference below when a name is not found.
    ASSERT_TRUE(back.has_value()) << i;
    EXPECT_EQ(*back, t);
  }
}

TEST(FieldType, LookupIgnoresCaseButNeedsThePrefix) {
  EXPECT_EQ(FieldTypeFromName("ftboolean"), TFieldType::ftBoolean);
  EXPECT_EQ(FieldTypeFromName("FTWIDESTRING"), TFieldType::ftWideString);
  EXPECT_EQ(FieldTypeFromName("Boolean"), std::nullopt);
  EXPECT_EQ(FieldTypeFromName(""), std::nullopt);
  // Names are compared whole, without trimming, so a trailing blank makes this one unknown.
  EXPECT_EQ(FieldTypeFromName("ftInteger "), std::nullopt);
}

TEST(FieldType, StorageOfRowFormTypes) {
  EXPECT_EQ(StorageOf(TFieldType::ftLargeint), Storage::kInt);
  EXPECT_EQ(StorageOf(TFieldType::ftBoolean), Storage::kInt);
  EXPECT_EQ(StorageOf(TFieldType::ftDateTime), Storage::kFloat);
  EXPECT_EQ(StorageOf(TFieldType::ftCurrency), Storage::kCurrency);
  EXPECT_EQ(StorageOf(TFieldType::ftWideMemo), Storage::kText);
  EXPECT_EQ(StorageOf(TFieldType::ftBlob), Storage::kBytes);
  EXPECT_EQ(StorageOf(TFieldType::ftDataSet), Storage::kNone);
}

}  // namespace
}  // namespace vlqz::data
