/*
 * Checks number reading at the limits of each integer type and on texts that are only partly
 * numbers.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vlqz {
namespace {

TEST(NumberTextTest, ParseInt64TakesOnlyAWholeDecimalNumber) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  // The list pairs each limit with refusals: the smallest value passes, one past the largest does
  // not, and neither do empty, blank, hexadecimal or fractional texts.
  const Case cases[] = {
      {"0", 0},
      {" 42\t", 42},
      {"+7", 7},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  // one past the largest
      {"", std::nullopt},
      {" ", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.text), c.value) << "'" << c.text << "'";
}

TEST(NumberTextTest, ParseDoubleUsesAFullStop) {
  // 1.5 and 2000 are exact in binary, so comparing for equality is sound.
  EXPECT_EQ(ParseDouble(" 1.5 "), 1.5);
  EXPECT_EQ(ParseDouble("+2e3"), 2000.0);
  EXPECT_EQ(ParseDouble("1,5"), std::nullopt);
  EXPECT_EQ(ParseDouble(""), std::nullopt);
}

TEST(NumberTextTest, ReadInt32RefusesWhatIsNoInt32WithTheMessage) {
  EXPECT_EQ(ReadInt32("2147483647"), 2147483647);
  EXPECT_EQ(ReadInt32(" -2147483648 "), INT32_MIN);
  for (const char* bad : {"2147483648", "-2147483649", "abc", "", "1e3"}) {
    try {
      // Nothing after this call runs when it throws, so the failure is recorded only if the text
      // was accepted.
      ReadInt32(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

}  // namespace
}  // namespace vlqz
