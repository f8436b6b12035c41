#include "host/certificate/openssl_support.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace vlqz::certificate {

void LoadProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded for the life of the process.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    ERR_clear_error();
  });
}

std::string TakeOpenSSLErrors() {
  std::string text;
  char buffer[256];
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

}  // namespace vlqz::certificate
