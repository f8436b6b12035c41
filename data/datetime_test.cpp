/*
 * Checks the day-count conversions against known dates, impossible parts, exact round trips and
 * rounding at midnight.
 */
#include "data/datetime.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vlqz::data {
namespace {

TEST(DateTime, KnownDayNumbers) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), kUnixEpochDay);
  EXPECT_EQ(EncodeDate(2024, 3, 5), 45356.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
}

TEST(DateTime, RejectsImpossibleParts) {
  EXPECT_THROW(EncodeDate(2023, 2, 29), Error);
  EXPECT_THROW(EncodeDate(0, 1, 1), Error);
  EXPECT_THROW(EncodeDate(2024, 13, 1), Error);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), Error);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), Error);
  EXPECT_THROW(DecodeDateTime(1e12), Error);
}

TEST(DateTime, RoundTripsPartsExactly) {
  // The 1899-12-29 case encodes as -1.25, the time being subtracted from a negative day. Near year
  // 9999 neighbouring doubles are about 0.04 ms apart, so rounding to the millisecond still
  // recovers 999.
  const DateTimeParts cases[] = {
      {2024, 3, 5, 14, 7, 9, 500}, {1, 1, 1, 0, 0, 0, 0},    {9999, 12, 31, 23, 59, 59, 999},
      {1899, 12, 29, 6, 0, 0, 0},  {1970, 1, 1, 0, 0, 1, 0}, {2038, 1, 19, 3, 14, 8, 0},
  };
  for (const auto& c : cases) {
    const DateTimeParts d = DecodeDateTime(EncodeDateTime(c));
    EXPECT_EQ(std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second, d.millisecond),
              std::tie(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond))
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(DateTime, RoundsToTheMillisecondAcrossMidnight) {
  // A time 0.4 ms before midnight is nearer to midnight than to 23:59:59.999, so the day must roll
  // over along with the time.
  const double almost = EncodeDate(2024, 3, 5) + (kMsPerDay - 0.4) / kMsPerDay;
  const DateTimeParts d = DecodeDateTime(almost);
  EXPECT_EQ(d.day, 6);
  EXPECT_EQ(d.hour, 0);
}

}  // namespace
}  // namespace vlqz::data
