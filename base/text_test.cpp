#include "base/text.h"

#include <gtest/gtest.h>

namespace vlqz {
namespace {

TEST(TextTest, EqualsIgnoreCaseFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"NameFilter", "namefilter", true},
      {"API_V2", "api_v2", true},
      {"abc", "abcd", false},
      {"a", "b", false},
      {"@", "`", false},                // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},                // the same for 0x5B and 0x7B
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: no folding beyond ASCII
      {std::string_view("x\0y", 3), std::string_view("X\0Y", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(TextTest, LowerChangesOnlyAsciiCapitals) {
  EXPECT_EQ(Lower("Velomar QZ-API_V2 [Ok]"), "velomar qz-api_v2 [ok]");
  EXPECT_EQ(Lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
  EXPECT_EQ(Lower(""), "");
}

TEST(TextTest, HexDigitValueReadsBothCasesAndRefusesTheRest) {
  const struct {
    char c;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', -1},
               {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}, {'\xC3', -1}};
  for (const auto& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.value) << static_cast<int>(c.c);
}

TEST(TextTest, IsValidUtf8RefusesMalformedSequences) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // é, €, an emoji
      {std::string_view("a\0b", 3), true},                  // NUL is a character
      {"\xC3", false},                                      // cut short
      {"\xE2\x82", false},
      {"\x80", false},      // a lone continuation byte
      {"\xC0\xAF", false},  // overlong '/'
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"ok\xC3\xA9\xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace vlqz
