/*
 * Checks header reading, the login rules, the GUID helpers and secret masking without a server or
 * database: RequestWith builds requests in memory and the functions are called directly. The
 * simpler rules are checked against tables of inputs and expected results. Masking is checked in
 * three steps: exact output at a limit of 32 bytes, then clipped output compared with the whole
 * masked text over many generated texts, and last that the request's own header values are what
 * gets masked.
 */
#include "api/connection.h"

#include <gtest/gtest.h>

#include "base/comma_text.h"
#include "base/error.h"

namespace vlqz::api {
namespace {

// Method, path and body are fixed, since the functions under test look only at the headers and the
// peer address.
http::Request RequestWith(std::vector<std::pair<std::string, std::string>> headers) {
  return http::Request("GET", "/api_v1/GetQBEresults", std::move(headers), "");
}

TEST(GUIDSwitchWordsTest, ExchangesTheSecondAndThirdGroupsInUpperCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{A1B2C3D4-0001-0002-0003-000000000001}", "{A1B2C3D4-0002-0001-0003-000000000001}"},
      {"{a1b2c3d4-abcd-ef01-0203-0405060708ff}", "{A1B2C3D4-EF01-ABCD-0203-0405060708FF}"},
  };
  for (const auto& c : cases) EXPECT_EQ(GUIDSwitchWords(c.in), c.out) << c.in;
  // Refused in turn: no text, a GUID without braces, and a braced one whose last digit, G, is not
  // hexadecimal.
  for (const char* bad : {"", "A1B2C3D4-0001-0002-0003-000000000001", "{A1B2C3D4-0001-0002-0003-00000000000G}"})
    EXPECT_THROW(GUIDSwitchWords(bad), vlqz::Error) << bad;
}

TEST(NameFilterTest, SplitsCommaTextAndComparesIgnoringCase) {
  // Blanks separate items just as commas do, a run of them adds no empty item, and quotes keep
  // "two words" together.
  EXPECT_EQ(SplitCommaText("qzapi, \"two words\",other  last"),
            (std::vector<std::string>{"qzapi", "two words", "other", "last"}));
  // The last two rows show that a filter item must match as a whole: "a b" lets in the user "a b"
  // but not "a".
  struct Case {
    const char* filter;
    const char* user;
    bool allowed;
  } cases[] = {
      {"", "anyone", true},
      {"qzapi,office", "QZAPI", true},
      {"qzapi,office", "office", true},
      {"qzapi,office", "third", false},
      {"\"a b\" c", "a b", true},
      {"\"a b\" c", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NameFilterAllows(c.filter, c.user), c.allowed) << c.filter << "/" << c.user;
}

TEST(ConnectionHeadersTest, ReadsHeadersAndRefusesAPortThatIsNoNumber) {
  auto h = ReadConnectionHeaders(RequestWith(
      {{"IPAddress", "10.0.0.5"}, {"port", "16000"}, {"alias", "Demo"}, {"target", "Alias"}, {"username", "demo"}}));
  EXPECT_EQ(h.ipaddress, "10.0.0.5");
  EXPECT_EQ(h.port, 16000);
  EXPECT_EQ(h.alias, "Demo");
  EXPECT_EQ(h.target, "Alias");
  EXPECT_EQ(h.apikey, "");
  // 65537 is 0x10001, so the cast to 16 bits drops the high bit and leaves 1 without an error.
  EXPECT_EQ(ReadConnectionHeaders(RequestWith({{"port", "65537"}})).port, 1);  // low 16 bits
  // The empty text stands for a missing header too, since absent ones read as "": a request must
  // carry a port. 99999999999 is a whole number but does not fit in 32 bits.
  for (const char* bad : {"", "x1", "1.5", "99999999999"}) {
    // A plain try block, because the message is checked as well as the type; ADD_FAILURE reports a
    // call that did not throw.
    try {
      ReadConnectionHeaders(RequestWith({{"port", bad}}));
      ADD_FAILURE() << bad;
    } catch (const vlqz::Error& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

TEST(ConnectionHeadersTest, UserLoginTargetsAndSecretMasking) {
  struct Case {
    const char* target;
    LoginKind kind;
  } kinds[] = {{"server", LoginKind::kServer},  {"SERVER", LoginKind::kServer}, {"Alias", LoginKind::kAlias},
               {"apikey", LoginKind::kApiKey},  {"", LoginKind::kService},      {"test", LoginKind::kService},
               {"servers", LoginKind::kService}};
  for (const auto& c : kinds) EXPECT_EQ(LoginKindOf(c.target), c.kind) << c.target;
  auto r = RequestWith({{"password", "s3cret"}, {"apikey", "{K}"}});
  // The search resumes after each "***", so two adjacent copies of the password give two masks,
  // six stars.
  EXPECT_EQ(MaskRequestSecrets(r, "a s3cret b {K} s3crets3cret"), "a *** b *** ******");
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MaskSecretsForLogTest, ClipsAfterMaskingAndNeverShowsPartOfASecret) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // How the window decides: with secret "x" it is 32 + 3 = 35 bytes. 20 x's fit, so all 60 stars
  // come back unclipped; 40 do not, so the 14-byte note leaves 18 stars. In "text of secrets" the
  // first window of 50 bytes masks down to 26, too few, and is doubled to 100. In the last row "b"
  // goes first, turning "ab" into "a***", where "a*" then matches: secrets are applied in the
  // order given.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
  } cases[] = {
      {"short text: masked, not clipped", "a s3cret b {K} s3crets3cret", {"s3cret", "{K}"}, "a *** b *** ******"},
      {"no secrets given", "a s3cret b", {"", ""}, "a s3cret b"},
      // The note "… (122 bytes)" takes 15 of the 32 bytes, leaving 17.
      {"secret across the cut",
       Repeat("a", 15) + "s3cret" + Repeat("z", 101),
       {"s3cret"},
       Repeat("a", 15) + "**" + ellipsis + " (122 bytes)"},
      {"no secret anywhere", Repeat("q", 50), {"", ""}, Repeat("q", 18) + ellipsis + " (50 bytes)"},
      {"character across the cut",
       Repeat("a", 17) + euro + Repeat("b", 40),
       {"s3cret"},
       Repeat("a", 17) + ellipsis + " (60 bytes)"},
      // Masking shrinks a text of secrets to half: the first window ends
      // inside a secret, yet the start shown holds only masks.
      {"text of secrets",
       Repeat("s3cret", 20) + Repeat("z", 10),
       {"s3cret"},
       Repeat("*", 17) + ellipsis + " (130 bytes)"},
      {"short secret grows the text", Repeat("x", 40), {"x"}, Repeat("*", 18) + ellipsis + " (40 bytes)"},
      // Short enough to copy whole: the masked text as it is, for the log to
      // clip as it clips any value.
      {"whole text masked beyond the limit", Repeat("x", 20), {"x"}, Repeat("*", 60)},
      {"second secret masked after the first",
       Repeat("-", 17) + "ab" + Repeat("-", 43),
       {"b", "a*"},
       Repeat("-", 17) + "*" + ellipsis + " (62 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecretsForLog(c.text, c.secrets, 32), c.expected) << c.what;
}

// Against the whole text masked: a clipped value starts with exactly the
// bytes the whole masked text starts with, and is noted with the text's length.
TEST(MaskSecretsForLogTest, ClippedStartIsTheStartOfTheWholeTextMasked) {
  // The sets cover a secret inside another, empty ones, multi-byte characters, and one of 36
  // bytes, longer than the smaller limit used below.
  const std::vector<std::vector<std::string>> secret_sets = {{"s3cret", "{K}"},
                                                             {"ab", "b"},
                                                             {"x", ""},
                                                             {"aaaa", "aa"},
                                                             {"", "s3cret"},
                                                             {"\xC3\xA9t\xC3\xA9", "t"},
                                                             {"0123456789abcdefghijklmnopqrstuvwxyz", "x"}};
  // Besides whole secrets there are beginnings of them, such as "s3c", which must stay readable
  // unless the next piece completes the secret. The long secret stands twice so that it is drawn
  // more often.
  const std::string pieces[] = {"s3cret",
                                "{K}",
                                "a",
                                "b",
                                "x",
                                "aa",
                                " ",
                                "\xC3\xA9",
                                "t",
                                "s3c",
                                "zz",
                                "0123456789abcdefghijklmnopqrstuvwxyz",
                                "0123456789abcdefghijklmnopqrstuvwxyz",
                                "0123456789abcdefghijklmnopqrstuvwx"};
  // Far above the length of the generated texts, so the call with it masks the whole text and
  // never clips.
  constexpr std::size_t kLimit = 1 << 30;
  int clipped = 0;
  for (const auto& secrets : secret_sets) {
    for (std::size_t seed = 1; seed < 60; ++seed) {
      std::string text;
      std::size_t state = seed;
      while (text.size() < seed * 5) {
        // A pseudo-random sequence from fixed seeds: a failure comes back with the same text on
        // each run. The low bits of such a sequence repeat quickly, so the pick below shifts them
        // out.
        state = state * 1103515245 + 12345;
        text += pieces[(state >> 8) % std::size(pieces)];
      }
      const std::string whole = MaskSecretsForLog(text, secrets, kLimit);
      for (std::size_t max : {32u, 64u}) {
        const std::string got = MaskSecretsForLog(text, secrets, max);
        if (got == whole) continue;  // copied whole: the log clips it itself
        ++clipped;
        const std::string note = "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes)";
        // Must hold before the subtractions below, which would wrap around for a value shorter
        // than the note.
        ASSERT_GE(got.size(), note.size()) << text;
        EXPECT_LE(got.size(), max) << text;
        ASSERT_EQ(got.substr(got.size() - note.size()), note) << text;
        const std::string start = got.substr(0, got.size() - note.size());
        // Cutting back to a whole character gives up at most 3 bytes, as a UTF-8 character has no
        // more than 4. A larger gap would mean that text was dropped needlessly.
        EXPECT_GE(start.size() + 3, max - note.size()) << text;
        EXPECT_EQ(whole.substr(0, start.size()), start) << text << " / " << max;
      }
    }
  }
  // Guards the skip above: if each text came back whole, the loop would pass without checking a
  // clipped value.
  EXPECT_GT(clipped, 100);  // the clipped branch was exercised
}

TEST(MaskSecretsForLogTest, RequestSecretsAreThePasswordAndApiKeyHeaders) {
  auto r = RequestWith({{"password", "s3cret"}, {"apikey", "{K}"}});
  const std::string text = "a s3cret b {K} s3crets3cret";
  EXPECT_EQ(MaskedLogValue(r, text), MaskRequestSecrets(r, text));
  // 11 bytes 2000 times make 22000, the length expected in the note, which counts the text before
  // masking.
  const std::string body = Repeat("s3cret {K} ", 2000);
  const std::string logged = MaskedLogValue(r, body);
  EXPECT_LE(logged.size(), log::kMaxValueBytes);
  EXPECT_EQ(log::Clip(logged), logged);  // the log keeps it as it is
  // Looks for the beginnings of the secrets, not the whole values, so a piece left at the cut
  // would be found too.
  EXPECT_EQ(logged.find("s3"), std::string::npos);
  EXPECT_EQ(logged.find("{K"), std::string::npos);
  EXPECT_NE(logged.find(" (22000 bytes)"), std::string::npos);
}

}  // namespace
}  // namespace vlqz::api
