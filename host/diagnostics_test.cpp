/*
 * Checks how the diagnostics settings are read, what the engine probe says on failure, and how a
 * certificate's expiry is found. The tests call the free functions directly and start no
 * Diagnostics object, so no metrics port is opened. Settings and certificates live in temporary
 * folders.
 */
#include "host/diagnostics.h"

#include <gtest/gtest.h>

#include <ctime>

#include "base/test_folder.h"
#include "platform/http/test_certificate.h"

namespace vlqz::host {
namespace {

using vlqz::testing::TestFolder;

TEST(DiagnosticsOptionsTest, LoopbackPort9464UnlessConfigured) {
  struct Case {
    const char* port;     // nullptr: not set
    const char* address;  // nullptr: not set
    bool enabled;
    std::uint16_t expected_port;
    std::string expected_address;
  };
  // Zero, a negative number and a number above 65535 all disable the port and leave it at 0, while
  // the address is still read.
  const Case cases[] = {
      {nullptr, nullptr, true, 9464, "127.0.0.1"}, {"0", nullptr, false, 0, "127.0.0.1"},
      {"-1", nullptr, false, 0, "127.0.0.1"},      {"70000", nullptr, false, 0, "127.0.0.1"},
      {"9100", "0.0.0.0", true, 9100, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    // A new folder for each row keeps the keys written by one row out of the next, where nullptr
    // must mean a missing key.
    TestFolder folder;
    auto settings = settings::Settings::InFolder(folder.path());
    if (c.port) settings.file().WriteString("Diagnostics", "MetricsPort", c.port);
    if (c.address) settings.file().WriteString("Diagnostics", "MetricsAddress", c.address);
    DiagnosticsOptions o = ReadDiagnosticsOptions(settings);
    EXPECT_EQ(o.enabled, c.enabled) << (c.port ? c.port : "default");
    EXPECT_EQ(o.server.port, c.expected_port) << (c.port ? c.port : "default");
    EXPECT_EQ(o.server.address, c.expected_address);
    EXPECT_EQ(o.probe_login.user_name, db::kServiceLoginName);
  }
}

TEST(DiagnosticsTest, AnEngineThatFailsGivesItsReason) {
  db::EngineOptions engine;
  engine.engine = "no-such-engine";
  db::ConnectParams login;
  login.user_name = db::kServiceLoginName;
  std::optional<std::string> problem = ProbeEngine(engine, login, std::chrono::seconds(1));
  ASSERT_TRUE(problem);
  // rfind with position 0 can match only at the start, so this tests the prefix that ProbeEngine
  // puts before the exception's text.
  EXPECT_EQ(problem->rfind("database: ", 0), 0u) << *problem;
  EXPECT_NE(problem->find("no-such-engine"), std::string::npos) << *problem;
}

TEST(DiagnosticsTest, CertificateExpiryIsReadFromThePemFile) {
  TestFolder folder;
  const auto pem = folder / "service.pem";
  vlqz::testing::WriteSelfSignedPem(pem, "secret");  // valid for 30 days
  std::optional<std::int64_t> expiry = CertificateExpiry(pem.string());
  ASSERT_TRUE(expiry);
  const std::int64_t in_30_days = std::time(nullptr) + 30 * 24 * 3600;
  // The two minutes of tolerance cover the time between making the certificate and reading the
  // clock here.
  EXPECT_NEAR(static_cast<double>(*expiry), static_cast<double>(in_30_days), 120);

  vlqz::testing::WriteFile(folder / "not.pem", "no certificate here");
  // Two different ways to nullopt: this file opens but holds no PEM certificate, and the next
  // cannot be opened.
  EXPECT_FALSE(CertificateExpiry((folder / "not.pem").string()));
  EXPECT_FALSE(CertificateExpiry((folder / "missing.pem").string()));
}

}  // namespace
}  // namespace vlqz::host
