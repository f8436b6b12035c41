/*
 * Compares the access line for a table of sample records with its exact expected text.
 */
#include "platform/http/access_log.h"

#include <gtest/gtest.h>

namespace vlqz::http {
namespace {

using std::chrono::microseconds;

TEST(AccessLineTest, NamesClientRequestStatusBytesAndDurationWithSecretsMasked) {
  struct Case {
    AccessRecord record;
    const char* expected;
  };
  // The 7 microsecond record pins the zero padding, and the last one the dash for each empty text
  // field. Fields beside a masked secret, such as b=2, must keep their values.
  const Case cases[] = {
      {{"127.0.0.1", "GET", "/", 200, 512, microseconds(1234)}, "127.0.0.1 GET / 200 512B 1.234ms"},
      {{"::1", "POST", "/api_v1/PostData?qbe_id=3&apikey={6F96}", 422, 70, microseconds(250000)},
       "::1 POST /api_v1/PostData?qbe_id=3&apikey=*** 422 70B 250.000ms"},
      {{"10.0.0.9", "GET", "/x?Password=a&b=2", 500, 0, microseconds(7)},
       "10.0.0.9 GET /x?Password=***&b=2 500 0B 0.007ms"},
      {{"", "", "", 400, 11, microseconds(0)}, "- - - 400 11B 0.000ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessLineValue(c.record), c.expected);
}

}  // namespace
}  // namespace vlqz::http
