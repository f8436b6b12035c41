/*
 * Checks that a parameter list keeps its order, merges names that differ in case, and that setters
 * give a type only to untyped parameters.
 */
#include "data/param.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vlqz::data {
namespace {

TEST(Params, KeepOrderOfFirstAppearanceAndFindIgnoringCase) {
  Params ps;
  ps.Add("CompanyID", TFieldType::ftInteger);
  ps.Add("DeviceID");
  // Must return the first parameter with its integer type, not add a third one or retype it.
  Param& again = ps.Add("companyid", TFieldType::ftString);
  ASSERT_EQ(ps.Count(), 2u);
  EXPECT_EQ(&again, &ps[0]);
  EXPECT_EQ(again.type(), TFieldType::ftInteger);
  EXPECT_EQ(ps[1].name(), "DeviceID");
  EXPECT_EQ(ps.Find("DEVICEID"), &ps[1]);
  EXPECT_EQ(ps.Find("Device"), nullptr);
  EXPECT_THROW(ps.ParamByName("nope"), Error);
}

TEST(Params, SettersTypeOnlyUntypedParameters) {
  Params ps;
  Param& untyped = ps.Add("A");
  // The reference taken above is used again after this Add, which must not invalidate it.
  Param& typed = ps.Add("B", TFieldType::ftString);
  EXPECT_TRUE(untyped.IsNull());
  untyped.SetAsInteger(5);
  typed.SetAsInteger(6);
  EXPECT_EQ(untyped.type(), TFieldType::ftInteger);
  EXPECT_EQ(typed.type(), TFieldType::ftString);
  EXPECT_FALSE(typed.IsNull());
  // The value stays an integer although the parameter is declared as text.
  EXPECT_EQ(typed.value().AsInt64(), 6);
  typed.Clear();
  EXPECT_TRUE(typed.IsNull());
}

}  // namespace
}  // namespace vlqz::data
