/*
 * Pins the exact output of the header helpers with literal inputs and worked sums, without a
 * database or a request.
 */
#include "api/resource_headers.h"

#include <gtest/gtest.h>

namespace vlqz::api {
namespace {

TEST(ResourceHeadersTest, UrlEncodeKeepsTheSafeSetAndEscapesEveryOtherByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"no such column: Nope", "no+such+column%3A+Nope"},
      {"AZaz09@!$'()*-._", "AZaz09@!$'()*-._"},
      {"a/b?c=d&e%f+g\"h", "a%2Fb%3Fc%3Dd%26e%25f%2Bg%22h"},
      {"line\r\nbreak\t~", "line%0D%0Abreak%09%7E"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf%C3%A9+%E2%82%AC"},  // UTF-8: one escape per byte
  };
  // The input is streamed on failure, so the failing row can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

TEST(ResourceHeadersTest, RecordSizeAddsDataSizeAndNameLengthToSeven) {
  data::DataSet rows;
  EXPECT_EQ(RecordSize(rows), 7);
  rows.AddField("ID", data::TFieldType::ftInteger);              // 4 + 2
  rows.AddField("CompanyName", data::TFieldType::ftString, 60);  // 61 + 11
  rows.AddField("Notes", data::TFieldType::ftMemo);              // 0 + 5
  rows.AddField("Rate", data::TFieldType::ftFloat);              // 8 + 4
  // The terms follow the order in which the fields were added and give 102; the memo adds only its
  // name length.
  EXPECT_EQ(RecordSize(rows), 7 + 6 + 72 + 5 + 12);
}

// The expected texts use a point, so they hold only while that is the process locale's decimal
// separator. 250 ms is 0.25 / 86400 days, rounded to 15 significant digits.
TEST(ResourceHeadersTest, DurationIsWrittenInDaysAsAGeneralFloat) {
  using namespace std::chrono;
  struct Case {
    nanoseconds elapsed;
    std::string text;
  } cases[] = {
      {milliseconds(250), "2.89351851851852E-6"},  // below 0.00001: exponent form
      {seconds(0), "0"},
      {hours(6), "0.25"},
      {hours(36), "1.5"},
      {seconds(864), "0.01"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationInDaysText(c.elapsed), c.text) << c.elapsed.count();
}

}  // namespace
}  // namespace vlqz::api
