// Making a self-signed certificate and its private key (EC P-256) into a
// ".pfx" file protected by a password: the demo certificate of
// `vlqzctl init-demo`, and the certificates of tests.
#ifndef VLQZ_HOST_CERTIFICATE_SELF_SIGNED_H_
#define VLQZ_HOST_CERTIFICATE_SELF_SIGNED_H_

#include <filesystem>
#include <string>
#include <vector>

#include "host/certificate/pfx_converter.h"

namespace vlqz::certificate {

enum class PfxEncryption {
  // AES-256-CBC with PBKDF2, SHA-256 MAC: what current tools write.
  kModern,
  // RC2-40 for the certificates, 3DES for the key, SHA-1 MAC: what older
  // Windows exports look like. Only to test that such files still open.
  kLegacy,
};

struct SelfSignedOptions {
  std::string common_name = "localhost";
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1", "::1"};
  int valid_days = 825;
  PfxEncryption encryption = PfxEncryption::kModern;
};

// Writes the ".pfx" file (0600), replacing any file of that name. Raises
// CertificateError on failure.
void CreateSelfSignedPfx(const std::filesystem::path& pfx_path, const std::string& password,
                         const SelfSignedOptions& options = {});

}  // namespace vlqz::certificate

#endif  // VLQZ_HOST_CERTIFICATE_SELF_SIGNED_H_
