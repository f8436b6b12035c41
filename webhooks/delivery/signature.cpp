/*
 * Signs web hook posts with HMAC-SHA256 and checks such signatures. Signing and verifying share
 * SignedContent and Hmac, so both hash the same byte layout. SignatureHeaders puts the id and
 * timestamp it signed into the headers, from which a receiver can rebuild the signed text. A
 * failed HMAC or random draw throws std::runtime_error, while a malformed secret gives nullopt.
 */
#include "webhooks/delivery/signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "base/base64.h"
#include "base/text.h"

namespace vlqz::webhooks {

namespace {

std::string Hmac(const SigningKey& key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.bytes.data(), static_cast<int>(key.bytes.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length))
    throw std::runtime_error("HMAC-SHA256 failed");
  // The digest is raw binary and may hold zero bytes, so its length is passed explicitly.
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string SignedContent(std::string_view id, std::string_view timestamp, std::string_view body) {
  std::string content;
  content.reserve(id.size() + timestamp.size() + body.size() + 2);
  content.append(id).append(1, '.').append(timestamp).append(1, '.').append(body);
  return content;
}

}  // namespace

std::optional<SigningKey> ParseSigningSecret(std::string_view secret) {
  // sizeof counts the terminating null, hence the minus one: 7 - 1 removes the six characters of
  // "whsec_".
  if (secret.starts_with(kSecretPrefix)) secret.remove_prefix(sizeof kSecretPrefix - 1);
  if (secret.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::optional<std::string> bytes = DecodeBase64(secret);
  if (!bytes || bytes->empty()) return std::nullopt;
  return SigningKey{std::move(*bytes)};
}

std::string NewSigningSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a secret");
  return kSecretPrefix + Base64(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

std::string SignatureV1(const SigningKey& key, std::string_view id, std::int64_t timestamp, std::string_view body) {
  return "v1," + Base64(Hmac(key, SignedContent(id, std::to_string(timestamp), body)));
}

bool VerifySignature(const SigningKey& key, std::string_view id, std::string_view timestamp, std::string_view body,
                     std::string_view signature_header) {
  // The timestamp is hashed as the text received, never parsed, so "007" and "7" give different
  // signatures.
  const std::string expected = "v1," + Base64(Hmac(key, SignedContent(id, timestamp, body)));
  bool valid = false;
  while (!signature_header.empty()) {
    const std::size_t space = signature_header.find(' ');
    std::string_view one = signature_header.substr(0, space);
    // The sizes must match first, because CRYPTO_memcmp reads expected.size() bytes from both
    // sides. A match doesn't end the loop.
    if (one.size() == expected.size() && CRYPTO_memcmp(one.data(), expected.data(), expected.size()) == 0) valid = true;
    // Without this break, npos + 1 would wrap to 0, remove nothing and loop forever on the last
    // signature.
    if (space == std::string_view::npos) break;
    signature_header.remove_prefix(space + 1);
  }
  return valid;
}

std::string MessageId(std::string_view source, std::int64_t row, std::string_view url) {
  // The line breaks keep the fields apart: source "db1" with row 2 and source "db" with row 12
  // would otherwise both begin "db12".
  const std::string text = std::string(source) + '\n' + std::to_string(row) + '\n' + std::string(url);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string id = "msg_";
  // Half of the 32-byte digest is used, two digits per byte.
  for (int i = 0; i < 16; ++i) AppendHexByte(id, digest[i], HexCase::kLower);
  return id;
}

const SigningKey* SigningSecrets::For(std::string_view url) const {
  // The returned pointer refers into this object, so it is valid only while the entry stays in
  // place.
  if (auto it = by_url.find(url); it != by_url.end()) return &it->second;
  return every_url ? &*every_url : nullptr;
}

std::vector<std::string> SignatureHeaders(const SigningKey& key, std::string_view id, std::int64_t timestamp,
                                          std::string_view body) {
  return {"webhook-id: " + std::string(id), "webhook-timestamp: " + std::to_string(timestamp),
          "webhook-signature: " + SignatureV1(key, id, timestamp, body)};
}

}  // namespace vlqz::webhooks
