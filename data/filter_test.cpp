/*
 * Checks the accepted spellings of a filter's field name and literal, then a list of malformed
 * expressions that must throw.
 */
#include "data/filter.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vlqz::data {
namespace {

TEST(Filter, ParsesNameEqualsInteger) {
  const FilterExpr f = ParseFilter("master_id = 42");
  EXPECT_EQ(f.field, "master_id");
  EXPECT_FALSE(f.is_text);
  EXPECT_EQ(f.number, 42);
  EXPECT_EQ(ParseFilter("Id=-7").number, -7);
  EXPECT_EQ(ParseFilter("  \"Post Code\" = 3 ").field, "Post Code");
  EXPECT_EQ(ParseFilter("[detail!Qty]=3").field, "detail!Qty");
}

TEST(Filter, ParsesQuotedText) {
  // The doubled quote stands for one quote and does not end the text.
  const FilterExpr f = ParseFilter("Name = 'O''Brien'");
  EXPECT_TRUE(f.is_text);
  EXPECT_EQ(f.text, "O'Brien");
}

TEST(Filter, RejectsAnythingElse) {
  for (const char* bad :
       {"", "= 3", "Id", "Id = ", "Id = 3 OR 1=1", "Id > 3", "Id = 'open", "Id = 99999999999999999999", "\"Id = 3"}) {
    // The list covers missing parts, extra text, another operator, unclosed quotes and a number
    // too large for 64 bits.
    EXPECT_THROW(ParseFilter(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace vlqz::data
