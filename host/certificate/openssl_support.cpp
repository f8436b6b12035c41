#include "host/certificate/openssl_support.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

namespace vlqz::certificate {

namespace {

OSSL_PROVIDER* legacy_provider = nullptr;
OSSL_PROVIDER* default_provider = nullptr;

// Runs before OpenSSL's own clean-up (registered later, so called earlier):
// a provider module unloaded by that clean-up instead leaves its memory
// unaccounted for.
void UnloadProviders() {
  if (legacy_provider != nullptr) OSSL_PROVIDER_unload(legacy_provider);
  if (default_provider != nullptr) OSSL_PROVIDER_unload(default_provider);
  legacy_provider = default_provider = nullptr;
}

}  // namespace

void LoadProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
    default_provider = OSSL_PROVIDER_load(nullptr, "default");
    ERR_clear_error();
    std::atexit(UnloadProviders);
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
