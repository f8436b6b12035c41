/*
 * Checks how values turn into text, numbers and booleans, including which conversions yield a
 * default and which throw.
 */
#include "data/value.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "data/datetime.h"

namespace vlqz::data {
namespace {

TEST(Value, NullConvertsLikeAnEmptyField) {
  const Value v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.AsInt64(), 0);
  EXPECT_EQ(v.AsDouble(), 0.0);
  EXPECT_FALSE(v.AsBoolean());
  EXPECT_EQ(v.AsString(), "");
}

TEST(Value, TextForms) {
  EXPECT_EQ(Value::Integer(-12).AsString(), "-12");
  EXPECT_EQ(Value::Boolean(true).AsString(), "True");
  // A currency is given in ten-thousandths: 125000 / 10000 prints as 12.5 with no trailing zeros,
  // and -5 as -0.0005.
  EXPECT_EQ(Value::Currency(125000).AsString(), "12.5");
  EXPECT_EQ(Value::Currency(-5).AsString(), "-0.0005");
  EXPECT_EQ(Value::Float(0.1).AsString(), "0.1");
  EXPECT_EQ(Value::DateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0)).AsString(), "2024-03-05 14:07:09");
  EXPECT_EQ(Value::Date(EncodeDate(2024, 3, 5)).AsString(), "2024-03-05");
}

TEST(Value, ConversionsFromText) {
  EXPECT_EQ(Value::Text(" 42 ").AsInt64(), 42);
  EXPECT_EQ(Value::Text("2.5").AsDouble(), 2.5);
  EXPECT_TRUE(Value::Text("TRUE").AsBoolean());
  EXPECT_FALSE(Value::Text("yes").AsBoolean());
  EXPECT_THROW(Value::Text("x1").AsInt64(), Error);
  // Empty text throws here, while a null value reads as 0.0, so the two must stay distinct.
  EXPECT_THROW(Value::Text("").AsDouble(), Error);
}

}  // namespace
}  // namespace vlqz::data
