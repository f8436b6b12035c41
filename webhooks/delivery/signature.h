// Signed web hook posts, as receivers' Standard Webhooks libraries verify
// them: each post carries
//   webhook-id         the message id: the same for one trigger row and URL
//                      on every attempt, so a receiver can drop repeats
//   webhook-timestamp  the attempt's time, Unix seconds
//   webhook-signature  "v1," + Base64 of HMAC-SHA256 over "id.timestamp.body"
//                      keyed with the secret's key bytes
// A secret is written "whsec_" + Base64 of its key bytes. Secrets come per
// URL or one for every URL (SigningSecrets); a URL without one is posted
// unsigned, with none of the three headers.
#ifndef VLQZ_WEBHOOKS_DELIVERY_SIGNATURE_H_
#define VLQZ_WEBHOOKS_DELIVERY_SIGNATURE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlqz::webhooks {

inline constexpr char kSecretPrefix[] = "whsec_";

struct SigningKey {
  std::string bytes;
};

// The key of a "whsec_..." secret (the prefix may be left out); nullopt
// when the rest is not Base64 or decodes to no bytes.
std::optional<SigningKey> ParseSigningSecret(std::string_view secret);

// A fresh secret: "whsec_" + Base64 of 32 random bytes.
std::string NewSigningSecret();

// "v1," + Base64(HMAC-SHA256(key, id + "." + timestamp + "." + body)).
std::string SignatureV1(const SigningKey& key, std::string_view id, std::int64_t timestamp, std::string_view body);

// True when one of the space-separated signatures of `signature_header` is
// the v1 signature of id, timestamp and body (compared in constant time).
bool VerifySignature(const SigningKey& key, std::string_view id, std::string_view timestamp, std::string_view body,
                     std::string_view signature_header);

// The message id of a trigger row's post to `url`: "msg_" + 32 hexadecimal
// digits of SHA-256 over the source (which database the row is in), the
// row's number and the URL. Stable across attempts and restarts.
std::string MessageId(std::string_view source, std::int64_t row, std::string_view url);

// Which secret signs a post: the URL's own (exact text), else the one for
// every URL, else none.
struct SigningSecrets {
  std::optional<SigningKey> every_url;
  std::map<std::string, SigningKey, std::less<>> by_url;

  const SigningKey* For(std::string_view url) const;
  bool empty() const { return !every_url && by_url.empty(); }
};

// The three header lines ("Name: value") of a signed post.
std::vector<std::string> SignatureHeaders(const SigningKey& key, std::string_view id, std::int64_t timestamp,
                                          std::string_view body);

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_DELIVERY_SIGNATURE_H_
