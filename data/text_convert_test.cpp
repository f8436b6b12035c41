/*
 * Checks date-time text in both directions with tables of cases: which parts are written, and
 * which forms are read under the default and the extended settings. Expected values are built with
 * the encoding functions, so the tables hold parts and not raw day counts.
 */
#include "data/text_convert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/datetime.h"

namespace vlqz::data {
namespace {

TEST(DateTimeTextWithMsTest, WritesThePartsAskedForAndMillisecondsOnlyWhenSet) {
  const double day = EncodeDate(2024, 2, 29);
  const double time = EncodeTime(7, 5, 3, 0);
  // 40 milliseconds must come out as ".040"; without padding it would read as 400.
  const double time_ms = EncodeTime(23, 59, 59, 40);
  const struct {
    double days;
    bool date, time;
    const char* text;
  } cases[] = {
      {day + time, true, false, "2024-02-29"},         {day + time, false, true, "07:05:03"},
      {day + time, true, true, "2024-02-29 07:05:03"}, {day + time_ms, true, true, "2024-02-29 23:59:59.040"},
      {time_ms, false, true, "23:59:59.040"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTimeTextWithMs(c.days, c.date, c.time), c.text) << c.text;
}

TEST(ParseDateTimeTextTest, ReadsEachFormAndTheChosenVariants) {
  const double day = EncodeDate(2024, 2, 29);
  const double time = EncodeTime(13, 45, 30, 0);
  const DateTimeTextForm plain{};
  // Turns on both options, so the same text can be listed twice with different results.
  const DateTimeTextForm server{.round_fraction = true, .zone_offset = true};
  const struct {
    const char* text;
    DateTimeTextForm form;
    std::optional<double> days;
  } cases[] = {
      {"2024-02-29", plain, day},
      {"13:45:30", plain, time},
      {"2024-02-29 13:45:30", plain, day + time},
      {"2024-02-29T13:45:30", plain, day + time},
      {"2024-02-29 13:45:30.25", plain, day + EncodeTime(13, 45, 30, 250)},
      // Digits beyond the milliseconds: cut off, or rounded up to 999.
      {"13:45:30.1239", plain, EncodeTime(13, 45, 30, 123)},
      {"13:45:30.1239", server, EncodeTime(13, 45, 30, 124)},
      {"13:45:30.9999", plain, EncodeTime(13, 45, 30, 999)},
      {"13:45:30.9999", server, EncodeTime(13, 45, 30, 999)},
      // A time-zone offset only where allowed; the wall-clock time stays.
      {"2024-02-29 13:45:30+01", plain, std::nullopt},
      {"2024-02-29 13:45:30+01", server, day + time},
      {"2024-02-29 13:45:30.5-05:30", server, day + EncodeTime(13, 45, 30, 500)},
      {"13:45:30+01", server, time},
      {"13:45:30+x", server, std::nullopt},
      {"2024-02-30", plain, std::nullopt},
      {"2024-02-29 24:00:00", plain, std::nullopt},
      {"2024-02-29 13:45", server, std::nullopt},
      {"2024-02-29X13:45:30", plain, std::nullopt},
      {"infinity", server, std::nullopt},
      {"", plain, std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the case's text to any failure message, as the assertions below do not show it.
    SCOPED_TRACE(c.text);
    const auto days = ParseDateTimeText(c.text, c.form);
    // Compares presence first. A mismatch ends the test here, so the dereference of the expected
    // value below is reached only when both are present.
    ASSERT_EQ(days.has_value(), c.days.has_value());
    if (days) {
      // Sums of day fractions may differ in the last bits. The tolerance is about 0.09
      // milliseconds, so an error of one millisecond still fails.
      EXPECT_NEAR(*days, *c.days, 1e-9);
    }
  }
}

}  // namespace
}  // namespace vlqz::data
