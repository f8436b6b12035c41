// Test helper: writes a self-signed certificate and its key (encrypted with a
// password) into one PEM file, as the service's certificate conversion does.
#ifndef VLQZ_PLATFORM_HTTP_TEST_CERTIFICATE_H_
#define VLQZ_PLATFORM_HTTP_TEST_CERTIFICATE_H_

#include <filesystem>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace vlqz::testing {

// Makes a fresh key of the chosen type, fills in a certificate around its public half, signs that
// with the same key and writes both to the given path.
enum class KeyType { kEcP256, kRsa2048 };

inline void WriteSelfSignedPem(const std::filesystem::path& pem, const std::string& password,
                               KeyType type = KeyType::kEcP256) {
  EVP_PKEY* key = type == KeyType::kRsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // Both times are offsets in seconds from now, so validity starts at once and ends after 3600 *
  // 24 * 30 = 2,592,000 seconds, or 30 days.
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
  X509_set_pubkey(cert, key);
  // Points into cert, which keeps ownership: the entry added below changes the certificate
  // directly, and name must not be freed.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // Signing comes after every field is set, because the signature covers them all.
  X509_sign(cert, key, EVP_sha256());
  BIO* out = BIO_new_file(pem.c_str(), "w");
  if (!out) throw std::runtime_error("cannot write " + pem.string());
  PEM_write_bio_X509(out, cert);
  // With no key bytes and no callback, OpenSSL reads the last argument as a null-terminated
  // passphrase.
  PEM_write_bio_PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>(password.c_str()));
  BIO_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace vlqz::testing

#endif  // VLQZ_PLATFORM_HTTP_TEST_CERTIFICATE_H_
