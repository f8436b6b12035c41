/*
 * Checks quote stripping by itself, then the conversion of whole request bodies, comparing the
 * complete list of values so that order, omissions and extra entries all show.
 */
#include "api/sql/request_json.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vlqz::api {
namespace {

TEST(StripQuotes, RemovesOnePairOfEnclosingQuotes) {
  EXPECT_EQ(StripQuotes("\"abc\""), "abc");
  EXPECT_EQ(StripQuotes("\"\"x\"\""), "\"x\"");
  EXPECT_EQ(StripQuotes("\"abc"), "\"abc");
  EXPECT_EQ(StripQuotes("abc\""), "abc\"");
  EXPECT_EQ(StripQuotes("\""), "\"");
  EXPECT_EQ(StripQuotes("\"\""), "");
  EXPECT_EQ(StripQuotes("12"), "12");
}

TEST(GetParamValuefromJSON, OneLinePerMemberInDocumentOrder) {
  // The list starts with an entry already in it, so the comparison also shows that members are
  // appended after what the caller put there.
  RequestValues values{{"qbe_id", "4"}};
  GetParamValuefromJSON(R"({"Barcode":"A/B \"q\" \\ tab\t","Qty":3,"Price":2.5,"Ok":true,"None":null,)"
                        R"("Details":[{"x":1}],"Nested":{"a":[1,"b"]},"Name":"Zoë"})",
                        values);
  EXPECT_EQ(values, (RequestValues{{"qbe_id", "4"},
                                   {"Barcode", R"(A\/B \"q\" \\ tab\t)"},
                                   {"Qty", "3"},
                                   {"Price", "2.5"},
                                   {"Ok", "true"},
                                   {"None", "null"},
                                   {"Nested", R"({"a":[1,"b"]})"},
                                   {"Name", "Zoë"}}));
}

TEST(GetParamValuefromJSON, NotJsonAddsNothingAndOtherValuesFail) {
  RequestValues values;
  GetParamValuefromJSON("Barcode=1", values);
  GetParamValuefromJSON("", values);
  // An object cut off before its closing brace is a parse error, so not even its complete member
  // is added.
  GetParamValuefromJSON("{\"a\":1", values);
  EXPECT_TRUE(values.empty());
  // These texts do parse, but to an array, a string, a number and null, so they reach the object
  // check and throw.
  for (const char* bad : {"[{\"a\":1}]", "\"text\"", "12", "null"}) {
    try {
      GetParamValuefromJSON(bad, values);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const vlqz::Error& e) {
      EXPECT_STREQ(e.what(), "Invalid class typecast");
    }
  }
  EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace vlqz::api
