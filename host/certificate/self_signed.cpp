/*
 * Generates a P-256 key, builds a certificate that this same key signs, packs both into a
 * password-protected PKCS#12 and writes it to disk. CreateSelfSignedPfx runs the steps in that
 * order, since each needs the result of the one before. The helpers report a failed OpenSSL call
 * through Fail, which turns the library's queued errors into a CertificateError; MakePkcs12
 * instead returns null and leaves the throw to its caller. The encoded bytes are complete in
 * memory before the target file is touched, so an earlier failure leaves an existing file as it
 * was.
 */
#include "host/certificate/self_signed.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "host/certificate/openssl_support.h"
#include "host/settings/atomic_file.h"

namespace vlqz::certificate {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::string details = TakeOpenSSLErrors();
  throw CertificateError(details.empty() ? what : what + ": " + details);
}

std::string SubjectAltNames(const SelfSignedOptions& options) {
  std::string names;
  for (const auto& dns : options.dns_names) names += (names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : options.ip_addresses) names += (names.empty() ? "" : ",") + ("IP:" + ip);
  return names;
}

// The certificate is given as both issuer and subject of the context, because it signs itself.
// Values such as "hash" are worked out from that subject, so the public key must already be set.
void AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) Fail("Invalid certificate extension " + value);
  int added = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is freed on success and on failure, before Fail can
  // throw.
  X509_EXTENSION_free(ext);
  if (added != 1) Fail("Failed to add certificate extension " + value);
}

X509Ptr MakeCertificate(EVP_PKEY* key, const SelfSignedOptions& options) {
  X509Ptr cert(X509_new());
  if (!cert) Fail("Failed to create certificate");
  // 16 random bytes less the cleared top bit leave 127 random bits, within the 20 octets X.509
  // allows a serial number.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("Failed to make a serial number");
  serial[0] &= 0x7F;  // a positive number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // The chain stops at the first call that fails, and bn is freed once after it either way.
  // Starting the validity an hour ago lets a peer whose clock runs slightly behind accept a new
  // certificate.
  bool ok = bn != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), options.valid_days, 0, nullptr) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1;
  BN_free(bn);
  if (!ok) Fail("Failed to fill in certificate");

  X509_NAME* name = X509_get_subject_name(cert.get());
  // The entry goes straight into the certificate's own subject name; copying that name to the
  // issuer is what makes the certificate self-issued.
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(options.common_name.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1)
    Fail("Failed to name certificate");

  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(cert.get(), NID_subject_key_identifier, "hash");
  std::string alt_names = SubjectAltNames(options);
  if (!alt_names.empty()) AddExtension(cert.get(), NID_subject_alt_name, alt_names);

  // Signing comes last because the signature covers every field and extension set above. The
  // result is the signature's length, so zero or less means failure.
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) Fail("Failed to sign certificate");
  return cert;
}

Pkcs12Ptr MakePkcs12(const std::string& password, EVP_PKEY* key, X509* cert, PfxEncryption encryption) {
  const char* name = "vlqz-api";
  if (encryption == PfxEncryption::kModern) {
    return Pkcs12Ptr(PKCS12_create(password.c_str(), name, key, cert, nullptr, NID_aes_256_cbc, NID_aes_256_cbc,
                                   PKCS12_DEFAULT_ITER, PKCS12_DEFAULT_ITER, 0));
  }
  // A mac_iter of -1 leaves the MAC out; it is then added with SHA-1.
  Pkcs12Ptr p12(PKCS12_create(password.c_str(), name, key, cert, nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                              NID_pbe_WithSHA1And40BitRC2_CBC, PKCS12_DEFAULT_ITER, -1, 0));
  if (p12 && PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha1()) != 1)
    return nullptr;
  return p12;
}

}  // namespace

void CreateSelfSignedPfx(const std::filesystem::path& pfx_path, const std::string& password,
                         const SelfSignedOptions& options) {
  LoadProviders();
  // Drops errors left by earlier OpenSSL calls on this thread, so that Fail reports only those of
  // this run.
  ERR_clear_error();
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Fail("Failed to generate key");
  X509Ptr cert = MakeCertificate(key.get(), options);
  Pkcs12Ptr p12 = MakePkcs12(password, key.get(), cert.get(), options.encryption);
  if (!p12) Fail("Failed to create PFX");

  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || i2d_PKCS12_bio(out.get(), p12.get()) != 1) Fail("Failed to encode PFX");
  char* data = nullptr;
  // data points into the buffer owned by out, which must therefore live until the file is written.
  long size = BIO_get_mem_data(out.get(), &data);
  if (!settings::ReplaceFileAtomically(pfx_path, std::string_view(data, static_cast<std::size_t>(size))))
    throw CertificateError("Unable to write to " + pfx_path.string());
}

}  // namespace vlqz::certificate
