#include "api/connection.h"

#include <gtest/gtest.h>

#include "base/comma_text.h"
#include "base/error.h"

namespace vlqz::api {
namespace {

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
  for (const char* bad : {"", "A1B2C3D4-0001-0002-0003-000000000001", "{A1B2C3D4-0001-0002-0003-00000000000G}"})
    EXPECT_THROW(GUIDSwitchWords(bad), vlqz::Error) << bad;
}

TEST(NameFilterTest, SplitsCommaTextAndComparesIgnoringCase) {
  EXPECT_EQ(SplitCommaText("qzapi, \"two words\",other  last"),
            (std::vector<std::string>{"qzapi", "two words", "other", "last"}));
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
  EXPECT_EQ(ReadConnectionHeaders(RequestWith({{"port", "65537"}})).port, 1);  // low 16 bits
  for (const char* bad : {"", "x1", "1.5", "99999999999"}) {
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
  EXPECT_EQ(MaskRequestSecrets(r, "a s3cret b {K} s3crets3cret"), "a *** b *** ******");
}

}  // namespace
}  // namespace vlqz::api
