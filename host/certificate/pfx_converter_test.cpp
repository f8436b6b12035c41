/*
 * Runs the conversion on files built on the spot and checks both what it raises and what it leaves
 * on disk. The tests work in a TestFolder of their own: they put a good, damaged or absent ".pfx"
 * there, call CreateEncryptedPEMFile, then read the ".pem" and ".error" files beside it. For right
 * passwords the PEM file is also loaded through OpenSSL's server context, so its text and its use
 * are both tested. The wrong-password test begins with old output files in place, to tell a file
 * left alone from one rewritten.
 */
#include "host/certificate/pfx_converter.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>

#include "base/test_folder.h"
#include "host/certificate/openssl_support.h"
#include "host/certificate/self_signed.h"

namespace vlqz::certificate {
namespace {

using vlqz::testing::ReadFile;
using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

// OpenSSL takes the returned length, so the copy needs no terminating zero. An empty password also
// returns 0, and the "Empty" case relies on that loading the key.
int PasswordCallback(char* buf, int size, int, void* userdata) {
  const auto* password = static_cast<const std::string*>(userdata);
  int n = static_cast<int>(password->size());
  if (n > size) return 0;
  std::memcpy(buf, password->data(), static_cast<std::size_t>(n));
  return n;
}

// Loads `pem` the way the TLS layer does: as certificate chain file and as
// key file, the key decrypted through the password callback. Returns the
// certificate's common name, or "" when loading failed.
std::string LoadAsTlsServer(const std::filesystem::path& pem, std::string password) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_default_passwd_cb(ctx, PasswordCallback);
  // The context keeps only this pointer; `password` is a by-value parameter and so outlives the
  // context. It must be set before the key is read, as that is when the callback runs.
  SSL_CTX_set_default_passwd_cb_userdata(ctx, &password);
  std::string cn;
  // The order matters: the certificate loads without a password, the key needs it, and the last
  // call checks that the two belong together. A wrong password stops at the second call and leaves
  // `cn` empty.
  if (SSL_CTX_use_certificate_chain_file(ctx, pem.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(ctx, pem.c_str(), SSL_FILETYPE_PEM) == 1 && SSL_CTX_check_private_key(ctx) == 1) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(SSL_CTX_get0_certificate(ctx)), NID_commonName, name, sizeof name);
    cn = name;
  }
  SSL_CTX_free(ctx);
  // A failed load is expected in some calls; its entries would otherwise stay in this thread's
  // queue for later OpenSSL code to find.
  ERR_clear_error();
  return cn;
}

struct PasswordCase {
  const char* name;
  std::string password;
  PfxEncryption encryption;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class RightPasswordTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(RightPasswordTest, WritesEncryptedPemThatTheTlsLayerLoads) {
  const PasswordCase& c = GetParam();
  TestFolder folder;
  SelfSignedOptions options;
  options.common_name = "demo.example";
  options.encryption = c.encryption;
  CreateSelfSignedPfx(folder / "server.pfx", c.password, options);

  EXPECT_TRUE(CreateEncryptedPEMFile(folder / "server.pfx", c.password));
  EXPECT_FALSE(std::filesystem::exists(folder / "server.error"));
  const std::string pem = ReadFile(folder / "server.pem");
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n")) << pem;
  EXPECT_TRUE(pem.ends_with("-----END ENCRYPTED PRIVATE KEY-----\n\r\n")) << pem;
  // The encrypted header reads "BEGIN ENCRYPTED PRIVATE KEY", which does not contain this text, so
  // only an unencrypted key would match.
  EXPECT_EQ(pem.find("BEGIN PRIVATE KEY"), std::string::npos);  // never in clear

  EXPECT_EQ(LoadAsTlsServer(folder / "server.pem", c.password), "demo.example");
  // Shows that the password really guards the key: "secretx" must fail where "secret" loads, and
  // "x" where the password is empty.
  EXPECT_EQ(LoadAsTlsServer(folder / "server.pem", c.password + "x"), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RightPasswordTest,
                         ::testing::Values(PasswordCase{"Modern", "secret", PfxEncryption::kModern},
                                           PasswordCase{"LegacyRc2", "secret", PfxEncryption::kLegacy},
                                           PasswordCase{"NonAscii", "p\xC3\xA4sswort", PfxEncryption::kModern},
                                           PasswordCase{"Demo", "demo", PfxEncryption::kModern},
                                           PasswordCase{"Empty", "", PfxEncryption::kModern}),
                         [](const auto& info) { return std::string(info.param.name); });

class WrongPasswordTest : public ::testing::TestWithParam<PfxEncryption> {};

TEST_P(WrongPasswordTest, WritesErrorFileAndRaisesTheWrongPasswordMessage) {
  TestFolder folder;
  SelfSignedOptions options;
  options.encryption = GetParam();
  CreateSelfSignedPfx(folder / "server.pfx", "secret", options);
  // Neither text can come from a conversion, so the checks below can tell kept content from new.
  WriteFile(folder / "server.pem", "old pem");
  WriteFile(folder / "server.error", "stale error");

  try {
    CreateEncryptedPEMFile(folder / "server.pfx", "wrong");
    // FAIL() returns from the test, so the file checks below run only after an error was raised.
    FAIL() << "no error";
  } catch (const CertificateError& e) {
    EXPECT_STREQ(e.what(), "Failed to verify PFX HMAC with password. Password probably incorrect.");
  }
  const std::string error = ReadFile(folder / "server.error");
  EXPECT_TRUE(error.starts_with("Failed to verify PFX HMAC with password")) << error;
  EXPECT_TRUE(error.ends_with("\r\n"));
  EXPECT_EQ(ReadFile(folder / "server.pem"), "old pem");

  // Fixing the password: the error file goes, the PEM file is written.
  EXPECT_TRUE(CreateEncryptedPEMFile(folder / "server.pfx", "secret"));
  EXPECT_FALSE(std::filesystem::exists(folder / "server.error"));
  EXPECT_NE(ReadFile(folder / "server.pem"), "old pem");
}

INSTANTIATE_TEST_SUITE_P(Cases, WrongPasswordTest, ::testing::Values(PfxEncryption::kModern, PfxEncryption::kLegacy),
                         [](const auto& info) { return info.param == PfxEncryption::kModern ? "Modern" : "Legacy"; });

TEST(PfxConverterTest, DamagedFilesRaiseTheirOwnText) {
  TestFolder folder;
  CreateSelfSignedPfx(folder / "good.pfx", "secret");
  const std::string good = ReadFile(folder / "good.pfx");
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"garbage", "this is not a certificate file at all"},
      {"truncated", good.substr(0, good.size() / 2)},
  };
  for (const auto& c : cases) {
    // One base name per case, such as "empty.pfx" with "empty.error", keeps the outputs of one
    // case out of the next.
    const auto pfx = folder / (std::string(c.name) + ".pfx");
    WriteFile(pfx, c.content);
    try {
      CreateEncryptedPEMFile(pfx, "secret");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const CertificateError& e) {
      std::string message = e.what();
      EXPECT_TRUE(message.starts_with("Failed to read PFX file " + pfx.string())) << message;
      // replace_extension changes the path in place, hence the temporary copy. Here the file holds
      // exactly the raised message plus CR LF, whereas a wrong password raises a longer, fixed
      // message.
      EXPECT_EQ(ReadFile(std::filesystem::path(pfx).replace_extension(".error")), message + "\r\n");
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(pfx).replace_extension(".pem")));
  }
}

TEST(PfxConverterTest, MissingFileRaisesAndWritesErrorFile) {
  TestFolder folder;
  EXPECT_THROW(CreateEncryptedPEMFile(folder / "none.pfx", "x"), CertificateError);
  EXPECT_TRUE(ReadFile(folder / "none.error").starts_with("Unable to open PFX file "));
}

}  // namespace
}  // namespace vlqz::certificate
