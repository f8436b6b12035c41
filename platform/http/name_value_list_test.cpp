/*
 * Pins down how form-encoded text is parsed, alone and as a request's query string or body, with
 * malformed escapes, empty parts and repeated names among the inputs.
 */
#include "platform/http/name_value_list.h"

#include <gtest/gtest.h>

#include "platform/http/request.h"

namespace vlqz::http {
namespace {

TEST(NameValueListTest, ParsesUrlEncodedTextInOrder) {
  auto list = NameValueList::ParseUrlEncoded("qbe_id=12&Name=John+Smith&x=%41%2f&bad=%zz&flag&&dup=1&DUP=2");
  // The empty part inside "&&" adds no pair, while "flag" without '=' and both spellings of dup
  // count.
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list.Value("QBE_ID"), "12");
  EXPECT_EQ(list.Value("name"), "John Smith");
  EXPECT_EQ(list.Value("x"), "A/");
  EXPECT_EQ(list.Value("bad"), "%zz");
  EXPECT_EQ(list.Value("flag"), "");
  EXPECT_EQ(list.Value("dup"), "1");  // the first match wins
  EXPECT_EQ(list.Value("missing"), "");
  // Value() gives "" for flag and missing alike; Find() tells them apart.
  EXPECT_FALSE(list.Find("missing").has_value());
  EXPECT_EQ(NameValueList::ParseUrlEncoded("a=1&b=2").Text(), "a=1\r\nb=2\r\n");
}

TEST(NameValueListTest, TrailingPercentIsKept) {
  EXPECT_EQ(UrlDecode("50%"), "50%");
  EXPECT_EQ(UrlDecode("%4"), "%4");
}

TEST(RequestTest, SplitsTargetAndReadsHeadersIgnoringCase) {
  Request r("POST", "/api_v1/PostData?qbe_id=3&a=b",
            {{"Content-Type", "application/x-www-form-urlencoded"}, {"UserName", "demo"}}, "Parameters=x%3D1");
  EXPECT_EQ(r.MethodType(), Method::kPost);
  EXPECT_EQ(r.PathInfo(), "/api_v1/PostData");
  EXPECT_EQ(r.Query(), "qbe_id=3&a=b");
  EXPECT_EQ(r.GetFieldByName("username"), "demo");
  EXPECT_EQ(r.GetFieldByName("password"), "");
  EXPECT_EQ(r.QueryFields().Value("qbe_id"), "3");
  // The body is split at its first '=' and decoded afterwards, so the escaped one ends up in the
  // value.
  EXPECT_EQ(r.ContentFields().Value("Parameters"), "x=1");
  NameValueList copy;
  r.ExtractQueryFields(copy);
  EXPECT_EQ(copy.Text(), "qbe_id=3\r\na=b\r\n");
  // This body would parse as a pair; its content type alone keeps it out of the fields.
  Request json("PUT", "/x", {{"Content-Type", "application/json"}}, "a=1");
  EXPECT_TRUE(json.ContentFields().empty());
  EXPECT_EQ(Request("BREW", "/", {}, "").MethodType(), Method::kOther);
}

}  // namespace
}  // namespace vlqz::http
