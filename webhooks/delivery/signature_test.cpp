/*
 * Tests signing, verification, secret parsing, message ids and the choice of a secret per URL. A
 * published vector pins the exact signature, which a round trip through this code alone could not
 * do. The verification cases then vary that vector, while the secret and id tests check format,
 * freshness and stability.
 */
#include "webhooks/delivery/signature.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vlqz::webhooks {
namespace {

// The published test vector of the Standard Webhooks specification.
constexpr char kVectorSecret[] = "whgxl_GkQU2h4JPWokZwrDPK2CPUAMx9UaZoTo";
constexpr char kVectorId[] = "msg_p5jXN8AQM9LWM0D4loKWxJek";
// The signer takes this number; the verification tests pass the same value as text, so the two
// must be changed together.
constexpr std::int64_t kVectorTimestamp = 1614265330;
constexpr char kVectorBody[] = R"({"test": 2432232314})";
constexpr char kVectorSignature[] = "v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=";

// A helper that returns a value cannot use ASSERT_TRUE, which needs a void function. The failure
// is recorded and an empty key returned, so a missing optional is never dereferenced.
SigningKey VectorKey() {
  auto key = ParseSigningSecret(kVectorSecret);
  EXPECT_TRUE(key);
  return key.value_or(SigningKey{});
}

TEST(SignatureTest, MatchesThePublishedTestVector) {
  EXPECT_EQ(SignatureV1(VectorKey(), kVectorId, kVectorTimestamp, kVectorBody), kVectorSignature);
  EXPECT_TRUE(VerifySignature(VectorKey(), kVectorId, "1614265330", kVectorBody, kVectorSignature));
}

TEST(SignatureTest, AnyChangeFailsVerification) {
  struct Case {
    const char* name;
    std::string secret, id, timestamp, body, header;
    bool valid;
  };
  // This secret must parse too, so that its case fails in the comparison of signatures and not
  // before it.
  const std::string other_secret = "whsec_" + std::string("QUJDREVGR0hJSktMTU5PUA==");
  // Each row expected to fail differs from the first in one field. "one of several" puts a wrong
  // signature first, so the search has to go on past it. "other version" skips the three
  // characters "v1," and keeps the same Base64 behind "v2,".
  const Case cases[] = {
      {"as signed", kVectorSecret, kVectorId, "1614265330", kVectorBody, kVectorSignature, true},
      {"body changed", kVectorSecret, kVectorId, "1614265330", R"({"test": 2432232315})", kVectorSignature, false},
      {"secret changed", other_secret, kVectorId, "1614265330", kVectorBody, kVectorSignature, false},
      {"id changed", kVectorSecret, "msg_other", "1614265330", kVectorBody, kVectorSignature, false},
      {"timestamp changed", kVectorSecret, kVectorId, "1614265331", kVectorBody, kVectorSignature, false},
      {"one of several", kVectorSecret, kVectorId, "1614265330", kVectorBody,
       std::string("v1,bm90IGl0 ") + kVectorSignature, true},
      {"other version", kVectorSecret, kVectorId, "1614265330", kVectorBody,
       std::string("v2,") + (kVectorSignature + 3), false},
      {"empty header", kVectorSecret, kVectorId, "1614265330", kVectorBody, "", false},
  };
  for (const Case& c : cases) {
    auto key = ParseSigningSecret(c.secret);
    // ASSERT ends the test here, before the key is dereferenced below.
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(VerifySignature(*key, c.id, c.timestamp, c.body, c.header), c.valid) << c.name;
  }
}

TEST(SignatureTest, SecretsParseWithOrWithoutPrefixAndRefuseRubbish) {
  EXPECT_EQ(ParseSigningSecret("whsec_QUJD")->bytes, "ABC");
  EXPECT_EQ(ParseSigningSecret("QUJD")->bytes, "ABC");
  // The bare prefix leaves no key bytes, and the last entry joins two valid halves with a line
  // break, which must be refused.
  for (const char* bad : {"", "whsec_", "whsec_not base64!", "whsec_QUJD\nQUJD"}) {
    EXPECT_FALSE(ParseSigningSecret(bad)) << bad;
  }
}

TEST(SignatureTest, NewSecretsAreFreshAndParse) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const std::string secret = NewSigningSecret();
    EXPECT_EQ(secret.rfind("whsec_", 0), 0u) << secret;
    auto key = ParseSigningSecret(secret);
    ASSERT_TRUE(key) << secret;
    EXPECT_EQ(key->bytes.size(), 32u);
    seen.insert(secret);
  }
  // The set drops duplicates, so a size of 3 means that all three secrets differ.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(SignatureTest, MessageIdsAreStablePerRowAndUrl) {
  const std::string id = MessageId("127.0.0.1:16000/Demo", 42, "https://example.test/hook");
  EXPECT_EQ(id.size(), 4u + 32u);
  EXPECT_EQ(id.rfind("msg_", 0), 0u);
  // The search starts at 4 because the prefix itself has characters that are not hexadecimal
  // digits.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
  EXPECT_EQ(MessageId("127.0.0.1:16000/Demo", 42, "https://example.test/hook"), id);
  // Each of these changes one input, in turn the row, the URL and the source, so an id that
  // ignored one of them would fail its line.
  EXPECT_NE(MessageId("127.0.0.1:16000/Demo", 43, "https://example.test/hook"), id);
  EXPECT_NE(MessageId("127.0.0.1:16000/Demo", 42, "https://example.test/other"), id);
  EXPECT_NE(MessageId("10.0.0.9:16000/Demo", 42, "https://example.test/hook"), id);
}

TEST(SignatureTest, AUrlsOwnSecretComesBeforeTheOneForEveryUrl) {
  SigningSecrets secrets;
  EXPECT_TRUE(secrets.empty());
  EXPECT_EQ(secrets.For("https://a.test/"), nullptr);
  secrets.by_url.emplace("https://a.test/", SigningKey{"own"});
  EXPECT_EQ(secrets.For("https://a.test/")->bytes, "own");
  // With only another URL's secret set, the answer is null, which means an unsigned post.
  EXPECT_EQ(secrets.For("https://b.test/"), nullptr);
  secrets.every_url = SigningKey{"every"};
  // Adding the general secret must not displace the URL's own.
  EXPECT_EQ(secrets.For("https://a.test/")->bytes, "own");
  EXPECT_EQ(secrets.For("https://b.test/")->bytes, "every");
  EXPECT_EQ(secrets.For("https://A.test/")->bytes, "every");  // exact text only
}

}  // namespace
}  // namespace vlqz::webhooks
