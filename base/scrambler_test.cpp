/*
 * Pins down the password scrambler with fixed input and output pairs, round trips and malformed
 * input. The fixed pairs guard compatibility with text scrambled elsewhere; round trips alone
 * cannot, because a matching change to both directions would still pass them. The tests work on
 * UTF-16 first, then check that the UTF-8 overloads agree, and end with the conversion helpers
 * themselves. The tests share only the start key constant, so they can run in any order.
 */
#include "base/scrambler.h"

#include <gtest/gtest.h>

#include <string>

namespace vlqz {
namespace {

// The expected digit strings below hold for this start key only, whatever default the header
// declares.
constexpr std::uint16_t kKey = 471;

struct KnownCase {
  std::u16string plain;
  std::uint16_t key;
  std::u16string scrambled;
};

// Worked by hand from the key update rule (key = (B + key) * 52845 + 22719).
TEST(PasswordScramblerTest, KnownValues) {
  // Traced for "demo" with key 471 (0x01D7): 'd' is 0x64, XOR the key's high byte 0x01 gives 65.
  // The key becomes (0x65 + 471) * 52845 + 22719, cut to 16 bits: 0x944B. Then 'e', 0x65 XOR 0x94,
  // gives F1. With key 0 the first byte passes unchanged, as 64.
  const KnownCase cases[] = {
      {u"", kKey, u""},
      {u"A", kKey, u"40"},
      {u"demo", kKey, u"65F146FC"},
      {u"demo", 0, u"649EE1FE"},
      {u"Password1", kKey, u"518348831091826084"},
      {u"\u00e9\u00ff", kKey, u"E8C9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PasswordScrambler::Encrypt(c.plain, c.key), c.scrambled);
    EXPECT_EQ(PasswordScrambler::Decrypt(c.scrambled, c.key), c.plain);
  }
}

TEST(PasswordScramblerTest, EmptyStaysEmpty) {
  EXPECT_EQ(PasswordScrambler::Encrypt(u"", kKey), u"");
  EXPECT_EQ(PasswordScrambler::Decrypt(u"", kKey), u"");
  // A std::string argument selects the UTF-8 overload, a u"" literal the UTF-16 one.
  EXPECT_EQ(PasswordScrambler::Encrypt(std::string(), kKey), "");
  EXPECT_EQ(PasswordScrambler::Decrypt(std::string(), kKey), "");
}

TEST(PasswordScramblerTest, ScrambledFormIsTwiceAsLongAndUpperCaseHex) {
  for (const std::u16string& s :
       {std::u16string(u"x"), std::u16string(u"hello world"), std::u16string(300, u'\u00ff')}) {
    std::u16string scrambled = PasswordScrambler::Encrypt(s, kKey);
    ASSERT_EQ(scrambled.size(), 2 * s.size());
    for (char16_t c : scrambled) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << int(c);
  }
}

TEST(PasswordScramblerTest, RoundTripOverEveryLatin1Character) {
  std::u16string all;
  // The counter must be wider than 8 bits, or it would wrap at 0xFF and the loop would not end.
  for (char16_t c = 0; c <= 0xFF; ++c) all.push_back(c);
  for (std::uint16_t key : {std::uint16_t{0}, kKey, std::uint16_t{0xFFFF}}) {
    EXPECT_EQ(PasswordScrambler::Decrypt(PasswordScrambler::Encrypt(all, key), key), all);
    // Each character alone, too: no dependence on what came before.
    for (char16_t c : all) {
      // Parentheses give one copy of c; braces would build a two-character string starting with
      // U+0001.
      std::u16string one(1, c);
      EXPECT_EQ(PasswordScrambler::Decrypt(PasswordScrambler::Encrypt(one, key), key), one);
    }
  }
}

TEST(PasswordScramblerTest, HighByteIsLost) {
  struct Case {
    std::u16string in, out;
  };
  // The last row builds its NUL explicitly, because a string made from the literal u"\0" would
  // stop at the NUL and be empty.
  const Case cases[] = {
      {u"\u20ac", u"\u00ac"},      // euro sign -> not sign
      {u"a\u0141b", u"a\u0041b"},  // L with stroke -> 'A'
      {u"\uffff", u"\u00ff"},
      {u"\u0100", std::u16string(1, u'\0')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PasswordScrambler::Decrypt(PasswordScrambler::Encrypt(c.in, kKey), kKey), c.out);
  // Only 0xAC of U+20AC is scrambled: 0xAC XOR 0x01 is AD.
  EXPECT_EQ(PasswordScrambler::Encrypt(u"\u20ac", kKey), u"AD");
}

TEST(PasswordScramblerTest, Utf8OverloadsGoThroughUtf16) {
  EXPECT_EQ(PasswordScrambler::Encrypt("demo", kKey), "65F146FC");
  EXPECT_EQ(PasswordScrambler::Decrypt("65F146FC", kKey), "demo");
  // Four UTF-8 bytes make two UTF-16 units, hence two pairs and not four.
  EXPECT_EQ(PasswordScrambler::Encrypt("\xC3\xA9\xC3\xBF", kKey), "E8C9");  // "éÿ"
  EXPECT_EQ(PasswordScrambler::Decrypt("E8C9", kKey), "\xC3\xA9\xC3\xBF");
  // U+20AC comes back as U+00AC.
  EXPECT_EQ(PasswordScrambler::Decrypt(PasswordScrambler::Encrypt("\xE2\x82\xAC", kKey), kKey), "\xC2\xAC");
}

TEST(PasswordScramblerTest, LowerCaseHexReadsLikeUpperCase) {
  EXPECT_EQ(PasswordScrambler::Decrypt(u"65f146fc", kKey), u"demo");
  EXPECT_EQ(PasswordScrambler::Decrypt(u"519cf447993ad69925", kKey), u"Password1");
}

TEST(PasswordScramblerTest, OddLengthIgnoresTheLastCharacter) {
  for (const char16_t* tail : {u"6", u"Z", u"f"})
    EXPECT_EQ(PasswordScrambler::Decrypt(std::u16string(u"65F146FC") + tail, kKey), u"demo");
  EXPECT_EQ(PasswordScrambler::Decrypt(u"4", kKey), u"");
}

TEST(PasswordScramblerTest, ChangedPairChangesThatCharacterAndAllAfterIt) {
  const std::u16string plain = u"Password1";
  std::u16string scrambled = PasswordScrambler::Encrypt(plain, kKey);
  // The replacement is always a different, valid digit; here 5E becomes 0E.
  scrambled[8] = scrambled[8] == u'0' ? u'1' : u'0';  // pair 5 (index 4)
  std::u16string decoded = PasswordScrambler::Decrypt(scrambled, kKey);
  ASSERT_EQ(decoded.size(), plain.size());
  EXPECT_EQ(decoded.substr(0, 4), plain.substr(0, 4));
  // The scrambled byte feeds the key update, so the error carries on. Only the key's high byte
  // reaches the text, so a later character could match by chance with another password.
  for (std::size_t i = 4; i < plain.size(); ++i) EXPECT_NE(decoded[i], plain[i]) << i;
}

TEST(PasswordScramblerTest, NonHexPairCountsAsZero) {
  // "ZZ" is byte 0; so is "00": both decode the same way.
  EXPECT_EQ(PasswordScrambler::Decrypt(u"ZZ46FC", kKey), PasswordScrambler::Decrypt(u"0046FC", kKey));
  EXPECT_EQ(PasswordScrambler::Decrypt(u"G0", kKey), PasswordScrambler::Decrypt(u"00", kKey));
}

TEST(Utf8Test, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because "\xFFb" would be read as one longer hexadecimal escape.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\ufffdb");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\ufffd");                  // truncated
  // 0xC0 cannot start a valid sequence, so each byte is replaced on its own.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\ufffd\ufffd");        // overlong
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");  // surrogate pair
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace vlqz
