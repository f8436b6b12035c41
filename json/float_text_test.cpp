/*
 * Fixes the exact texts of the number, currency and separator functions, mostly through tables of
 * edge values. The rows sit on both sides of each switch: 15 or more digits, and fixed or exponent
 * notation.
 */
#include "json/float_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vlqz::json {
namespace {

// 999999999999999.9 has 16 digits, so it is rounded to 15 and becomes 1 x 10^15; that exponent is
// above 14, hence "1E15". At the small end 0.00001 has exponent -5 and stays fixed, while
// 0.0000099 has -6 and does not.
TEST(FloatText, ShortestFormWithFifteenDigits) {
  const struct {
    double in;
    std::string_view out;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {12.5, "12.5"},
      {-12.5, "-12.5"},
      {1e20, "1E20"},
      {1.5e-6, "1.5E-6"},
      {0.00001, "0.00001"},
      {0.0000099, "9.9E-6"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},                        // 17 significant digits rounded to 15
      {0.123456789012345, "0.123456789012345"},  // exactly 15: the shortest form
      {1.0000000000000002, "1"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {100.0, "100"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},
      {0.25 / 86400.0, "2.89351851851852E-6"},
      {-3e-300, "-3E-300"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatText(c.in), c.out) << c.in;
  EXPECT_EQ(FloatText(12.5, ","), "12,5");
  EXPECT_EQ(FloatText(1.5e-6, ","), "1,5E-6");
  EXPECT_EQ(FloatText(std::nan("")), "NAN");
  EXPECT_EQ(FloatText(-INFINITY), "-INF");
}

// The same sum gives "0.3" in FloatText; here no rounding to 15 digits takes place.
TEST(FloatText, ShortestNumberTextKeepsEveryDigit) {
  EXPECT_EQ(ShortestNumberText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(ShortestNumberText(1e300), "1E300");
  EXPECT_EQ(ShortestNumberText(2.5, ","), "2,5");
}

// INT64_MIN has no positive counterpart in 64 signed bits, so its row guards the unsigned negation
// in CurrencyText. The -5 row needs the sign written separately, since its whole part is 0.
TEST(CurrencyText, TwoToFourDecimals) {
  const struct {
    std::int64_t scaled;
    std::string_view out;
  } cases[] = {
      {125000, "12.50"},
      {0, "0.00"},
      {123456, "12.3456"},
      {123450, "12.345"},
      {-5, "-0.0005"},
      {-10000, "-1.00"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  for (const auto& c : cases) EXPECT_EQ(CurrencyText(c.scaled, "."), c.out);
  EXPECT_EQ(CurrencyText(125000, ","), "12,50");
}

// Holds only while the process keeps the C locale it starts with.
TEST(LocaleSeparators, CLocale) {
  EXPECT_EQ(LocaleDecimalSeparator(), ".");
  EXPECT_EQ(LocaleTimeSeparator(), ":");
}

}  // namespace
}  // namespace vlqz::json
