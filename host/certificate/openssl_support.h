// OpenSSL plumbing shared by the certificate code: the providers that must be
// loaded before PKCS#12 files are read, owning handles for OpenSSL objects,
// and the text of OpenSSL's error queue.
#ifndef VLQZ_HOST_CERTIFICATE_OPENSSL_SUPPORT_H_
#define VLQZ_HOST_CERTIFICATE_OPENSSL_SUPPORT_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace vlqz::certificate {

// Loads OpenSSL's "legacy" and "default" providers into the process's default
// library context, once per process. PFX files exported by older tools use
// RC2 and 3DES, which only the legacy provider offers; loading a provider by
// hand stops the default one from loading by itself, hence both. A missing
// legacy module is not an error: modern files still open.
void LoadProviders();

// Every entry of OpenSSL's error queue of this thread, "; "-separated, and
// clears the queue. Empty when the queue is empty.
std::string TakeOpenSSLErrors();

struct BioFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
struct Pkcs12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct X509StackFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

using BioPtr = std::unique_ptr<BIO, BioFree>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

}  // namespace vlqz::certificate

#endif  // VLQZ_HOST_CERTIFICATE_OPENSSL_SUPPORT_H_
