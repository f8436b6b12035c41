/*
 * Turns a PFX file into one PEM file with certificates and encrypted key. Convert does all the
 * OpenSSL work in memory and returns either the PEM text or a failure text; CreateEncryptedPEMFile
 * then writes that text to the matching file and throws on failure. Nothing reaches the PEM file
 * until the whole conversion has succeeded.
 */
#include "host/certificate/pfx_converter.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <system_error>

#include "host/certificate/openssl_support.h"
#include "host/settings/atomic_file.h"

namespace vlqz::certificate {

namespace {

constexpr char kLineEnd[] = "\r\n";

struct Conversion {
  bool ok = false;
  std::string text;  // the PEM text, or the failure text
};

// Adds OpenSSL's queued errors to the text and empties the queue, so call it right after the
// failing step.
Conversion Failed(const std::string& what) {
  std::string details = TakeOpenSSLErrors();
  return {false, details.empty() ? what : what + ": " + details};
}

// The server's own certificate must come first, as a chain file requires. Both cert and ca may be
// null, which writes nothing for them.
bool WriteCertificates(BIO* out, X509* cert, STACK_OF(X509) * ca) {
  if (cert != nullptr && PEM_write_bio_X509(out, cert) != 1) return false;
  for (int i = 0; ca != nullptr && i < sk_X509_num(ca); ++i)
    if (PEM_write_bio_X509(out, sk_X509_value(ca, i)) != 1) return false;
  return true;
}

Conversion Convert(const std::filesystem::path& pfx_path, const std::string& password) {
  // Drops errors left by earlier work on this thread, which would otherwise appear in this file's
  // failure text.
  ERR_clear_error();
  BioPtr in(BIO_new_file(pfx_path.c_str(), "rb"));
  if (!in) return Failed("Unable to open PFX file " + pfx_path.string());
  Pkcs12Ptr p12(d2i_PKCS12_bio(in.get(), nullptr));
  if (!p12) return Failed("Failed to read PFX file " + pfx_path.string());

  // The MAC first: a wrong password must be reported as such, not as
  // whatever the decryption of the contents makes of it.
  if (PKCS12_mac_present(p12.get())) {
    // PKCS#12 treats an empty password and an absent one differently, and files exist with either,
    // so an empty password is tried both ways.
    bool verified = PKCS12_verify_mac(p12.get(), password.c_str(), -1) == 1 ||
                    (password.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1);
    if (!verified) return Failed(kHmacFailureText);
  }

  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  if (PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &ca) != 1)
    return Failed("Failed to read the certificates and private key of " + pfx_path.string());
  // The parse hands these objects to the caller; the owners free them on every return below.
  PkeyPtr key_owner(key);
  X509Ptr cert_owner(cert);
  X509StackPtr ca_owner(ca);

  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || !WriteCertificates(out.get(), cert, ca)) return Failed("Failed to write certificates");
  // The passphrase is passed directly with its length, so OpenSSL does not prompt for one.
  if (key != nullptr && PEM_write_bio_PrivateKey(out.get(), key, EVP_aes_256_cbc(),
                                                 reinterpret_cast<const unsigned char*>(password.data()),
                                                 static_cast<int>(password.size()), nullptr, nullptr) != 1)
    return Failed("Failed to encrypt the private key");
  char* data = nullptr;
  // The bytes belong to the BIO and are copied into the string before it is freed.
  long size = BIO_get_mem_data(out.get(), &data);
  return {true, std::string(data, static_cast<std::size_t>(size))};
}

}  // namespace

bool CreateEncryptedPEMFile(const std::filesystem::path& pfx_path, const std::string& password) {
  LoadProviders();
  std::filesystem::path error_path = pfx_path;
  error_path.replace_extension(".error");
  std::error_code ignored;
  std::filesystem::remove(error_path, ignored);

  Conversion result = Convert(pfx_path, password);
  if (result.ok) {
    std::filesystem::path pem_path = pfx_path;
    pem_path.replace_extension(".pem");
    if (settings::ReplaceFileAtomically(pem_path, result.text + kLineEnd)) return true;
    // A failed write joins the failure path below and is reported like a failed conversion.
    result = {false, "Unable to write to " + pem_path.string()};
  }

  // Best effort: the error raised below carries the same text.
  settings::ReplaceFileAtomically(error_path, result.text + kLineEnd);
  // Searched for, not compared, because OpenSSL's details may follow the text.
  if (result.text.find(kHmacFailureText) != std::string::npos) throw CertificateError(kWrongPasswordMessage);
  throw CertificateError(result.text);
}

}  // namespace vlqz::certificate
