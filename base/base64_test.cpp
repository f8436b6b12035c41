/*
 * Checks both encoders against fixed texts and sizes, and the decoder by round trips and by
 * malformed input it must refuse.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace vlqz {
namespace {

TEST(Base64, LinesOfSeventySixJoinedByCrLf) {
  std::string bytes;
  // The product passes 255 and wraps, so bytes above 0x7F are covered too.
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 7);
  const std::string text = Base64Lines(bytes);
  ASSERT_EQ(text.size(), 136u + 2);
  EXPECT_EQ(text.substr(76, 2), "\r\n");
  EXPECT_EQ(text.find('\r', 78), std::string::npos);
  EXPECT_EQ(DecodeBase64(text), bytes);
}

TEST(Base64, ShortValuesAndPadding) {
  EXPECT_EQ(Base64Lines(""), "");
  EXPECT_EQ(Base64Lines("f"), "Zg==");
  EXPECT_EQ(Base64Lines("fo"), "Zm8=");
  EXPECT_EQ(Base64Lines("foo"), "Zm9v");
  // 57 bytes are 19 groups, 76 characters: the longest text that gets no break.
  EXPECT_EQ(Base64Lines(std::string(57, 'x')).size(), 76u);  // exactly one line
  EXPECT_EQ(DecodeBase64("Zg=="), "f");
  EXPECT_EQ(DecodeBase64("Zm8="), "fo");
  EXPECT_EQ(DecodeBase64(""), "");
}

TEST(Base64, OneLineHasNoBreaks) {
  const std::string bytes(100, '\xfb');
  const std::string text = Base64(bytes);
  EXPECT_EQ(text.size(), 136u);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  // Bytes of 0xFB split into the six-bit values 62, 63, 47 and 59, which brings in both "+" and
  // "/".
  EXPECT_EQ(text.substr(0, 8), "+/v7+/v7");
  EXPECT_EQ(DecodeBase64(text), bytes);
}

TEST(Base64, RejectsMalformedText) {
  // "Zg=" and "Zm 9v" fail on length; the others have whole groups and fail on a misplaced "=" or
  // a foreign character.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm 9v", "Zm9*", "=Zm9"})
    EXPECT_EQ(DecodeBase64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace vlqz
