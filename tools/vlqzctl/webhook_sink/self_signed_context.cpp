/*
 * Makes a throwaway certificate and loads it into a TLS context. A PFX file under a random
 * password is created in a temporary folder and turned into a PEM file, from which the context
 * reads both chain and key. The certificate part of that PEM is returned as text before the folder
 * goes away, so nothing on disk is needed afterwards.
 */
#include "tools/vlqzctl/webhook_sink/self_signed_context.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "host/certificate/pfx_converter.h"
#include "host/certificate/self_signed.h"

namespace vlqzctl::webhook_sink {

namespace {

// Removes the temporary folder on every way out.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlqz-sink-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable string, and the path is
    // taken only after the call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code does not throw on a file system error, as a destructor must
    // not.
    std::filesystem::remove_all(path, ec);
  }
};

std::string RandomPassword() {
  std::random_device random;
  std::string password;
  for (int i = 0; i < 4; ++i) password += std::to_string(random());
  return password;
}

// The certificate blocks of a PEM text (the key blocks left out).
std::string CertificateBlocks(const std::filesystem::path& pem) {
  std::ifstream in(pem);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    // The opening line is tested before the append and the closing line after it, so both marker
    // lines end up in the result.
    if (line == "-----BEGIN CERTIFICATE-----") inside = true;
    if (inside) out += line + "\n";
    if (line == "-----END CERTIFICATE-----") inside = false;
  }
  return out;
}

}  // namespace

std::string LoadSelfSignedCertificate(boost::asio::ssl::context& context) {
  TempFolder folder;
  const auto pfx = folder.path / "sink.pfx";
  const auto pem = folder.path / "sink.pem";
  const std::string password = RandomPassword();
  try {
    vlqz::certificate::CreateSelfSignedPfx(pfx, password);
    vlqz::certificate::CreateEncryptedPEMFile(pfx, password);
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                        boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                        boost::asio::ssl::context::no_tlsv1_1);
    // Must be set before the key is loaded, since reading the encrypted key asks for the password.
    // The password is captured by value because the context outlives this function.
    context.set_password_callback(
        [password](std::size_t, boost::asio::ssl::context::password_purpose) { return password; });
    context.use_certificate_chain_file(pem.string());
    context.use_private_key_file(pem.string(), boost::asio::ssl::context::pem);
    return CertificateBlocks(pem);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot make the self-signed certificate: ") + e.what());
  }
}

}  // namespace vlqzctl::webhook_sink
