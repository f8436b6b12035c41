// Converting the administrator's PKCS#12 certificate file (".pfx") into the
// PEM file the TLS layer reads: certificate, chain and private key, the key
// encrypted with AES-256 and the certificate password.
//
// For "<name>.pfx" the conversion
//  - deletes an old "<name>.error" first, whether or not this run fails;
//  - on success replaces "<name>.pem" with the PEM text followed by CR LF:
//    the certificate, the CA certificates, then the encrypted private key;
//    the file serves as certificate chain file and as key file;
//  - on failure writes "<name>.error" with the error text followed by CR LF,
//    leaves "<name>.pem" as it was, and raises CertificateError.
//
// The file's integrity check (its MAC) is verified first, so a wrong password
// is reported as such: the ".error" text holds "Failed to verify PFX HMAC
// with password" and the error raised is kWrongPasswordMessage. Every other
// failure raises the error text itself.
#ifndef VLQZ_HOST_CERTIFICATE_PFX_CONVERTER_H_
#define VLQZ_HOST_CERTIFICATE_PFX_CONVERTER_H_

#include <filesystem>
#include <string>

#include "base/error.h"

namespace vlqz::certificate {

inline constexpr char kHmacFailureText[] = "Failed to verify PFX HMAC with password";
inline constexpr char kWrongPasswordMessage[] = "Failed to verify PFX HMAC with password. Password probably incorrect.";

class CertificateError : public Error {
 public:
  using Error::Error;
};

// Returns true when the ".pem" file was written; raises otherwise.
bool CreateEncryptedPEMFile(const std::filesystem::path& pfx_path, const std::string& password);

}  // namespace vlqz::certificate

#endif  // VLQZ_HOST_CERTIFICATE_PFX_CONVERTER_H_
