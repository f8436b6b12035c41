#include "json/error_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "data/datetime.h"

namespace vlqz::json {
namespace {

TEST(DateTimetoInteger, SecondsOfTheSameClock) {
  const double when = data::EncodeDate(2024, 3, 5) + data::EncodeTime(14, 7, 9, 500);
  EXPECT_EQ(DateTimetoInteger(when), 1709647629);
  EXPECT_EQ(DateTimetoInteger(data::kUnixEpochDay), 0);
  EXPECT_LT(DateTimetoInteger(data::EncodeDate(1969, 12, 31)), 0);
  EXPECT_EQ(DateTimetoInteger(data::EncodeDate(1969, 12, 31) + 0.5), -43200);
  // From 19 January 2038 03:14:08 the low 32 bits are negative.
  EXPECT_EQ(DateTimetoInteger(data::EncodeDate(2038, 1, 19) + data::EncodeTime(3, 14, 7, 0)), INT32_MAX);
  EXPECT_EQ(DateTimetoInteger(data::EncodeDate(2038, 1, 19) + data::EncodeTime(3, 14, 8, 0)), INT32_MIN);
}

TEST(ErrorArray, FormatWithBlanksAndEscapedMessage) {
  EXPECT_EQ(ErrorArray(1709647629, "Bad \"x\"\r\nnext"),
            "[{\"id\": \"1709647629\", \"error_message\": \"Bad \\\"x\\\"    next\"}]");
  EXPECT_EQ(ErrorArray(-5, "Cannot find type for field \"Name\""),
            "[{\"id\": \"-5\", \"error_message\": \"Cannot find type for field \\\"Name\\\"\"}]");
}

// Runs `body` with TZ set to `zone`, restoring the previous zone after.
template <typename F>
void WithTimeZone(const char* zone, F body) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  body();
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(DateTimetoInteger, ErrorIdOfALocalInstantHasNoUtcConversion) {
  WithTimeZone("EST+5", [] {
    // 14:07:09.5 local time on 5 March 2024 is 19:07:09.5 UTC.
    const double local = data::LocalDateTime(1709665629, 500);
    EXPECT_EQ(DateTimetoInteger(local), 1709647629);
  });
}

TEST(ErrorArray, IdIsLocalWallClockTime) {
  // The clock the id is read from: time() reads a coarser clock that can
  // still show the previous second for a few milliseconds.
  const auto seconds_now = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec);
  };
  std::int64_t before = 0, after = 0;
  std::string body;
  WithTimeZone("EST+5", [&] {
    before = seconds_now() - 5 * 3600;
    body = NoDataArray();
    after = seconds_now() - 5 * 3600;
  });
  std::smatch m;
  ASSERT_TRUE(std::regex_match(body, m, std::regex(R"re(\[\{"id": "(-?\d+)", "error_message": "No Data"\}\])re")))
      << body;
  const std::int64_t id = std::stoll(m[1]);
  EXPECT_GE(id, static_cast<std::int32_t>(before));
  EXPECT_LE(id, static_cast<std::int32_t>(after));
}

}  // namespace
}  // namespace vlqz::json
