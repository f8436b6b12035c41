/*
 * Runs LoadSettings and SaveSettings on a real VLQZ.INI and compares the resulting struct, the
 * exact file bytes and the log entries with what is expected. The tests share no state: each makes
 * its own TestFolder and passes that path in, so the default data folder is not used. Where the
 * log matters, a LogCapture is built before the call under test, because it collects just the
 * entries sent while it is registered.
 */
#include "host/settings/host_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/test_folder.h"
#include "platform/log/log.h"

namespace vlqz::settings {
namespace {

using vlqz::testing::ReadFile;
using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

// Collects the log entries written while it lives.
class LogCapture {
 public:
  // The observer holds a pointer to this object. entries_ is declared before id_, so it already
  // exists when the observer is added, and the destructor removes the observer before entries_
  // goes away.
  LogCapture() : id_(log::AddObserver([this](const log::Entry& e) { entries_.push_back(e); })) {}
  ~LogCapture() { log::RemoveObserver(id_); }
  std::vector<log::Entry> entries_;

 private:
  int id_;
};

TEST(HostSettingsTest, MissingFileLoadsDefaults) {
  TestFolder folder;
  HostSettings s = LoadSettings(folder.path());
  EXPECT_EQ(s.port, 10055);
  EXPECT_EQ(s.server_count, 0);
  EXPECT_EQ(s.certificate_password, "");
}

TEST(HostSettingsTest, LoadUnscramblesAndLogsThePasswordMasked) {
  TestFolder folder;
  WriteFile(folder / "VLQZ.INI",
            "[Integration]\nPort=8443\nServerCount=2\n[Certificate]\nPassword=518348831091826084\n");
  LogCapture capture;
  HostSettings s = LoadSettings(folder.path());
  EXPECT_EQ(s.port, 8443);
  EXPECT_EQ(s.server_count, 2);
  EXPECT_EQ(s.certificate_password, "Password1");

  bool saw_path = false, saw_password = false;
  for (const auto& e : capture.entries_) {
    EXPECT_EQ(e.value.find("Password1"), std::string::npos) << e.label;
    EXPECT_EQ(e.value.find("518348831091826084"), std::string::npos) << e.label;  // reversible: as secret
    // The flags start false, so a load that logs nothing fails the test as well.
    if (e.label == "INI Path") saw_path = e.value == folder.path().string();
    if (e.label == "Certificate Encrypted Password") saw_password = e.value == "***";
  }
  EXPECT_TRUE(saw_path);
  EXPECT_TRUE(saw_password);
}

TEST(HostSettingsTest, SaveWritesPortAndScrambledPasswordOnly) {
  TestFolder folder;
  const std::string before =
      "[Integration]\r\nPort=10055\r\nServerCount=3\r\nNameFilter=alice\r\n"
      "[Server1]\r\nTCPIPAddress=10.0.0.1\r\n[Certificate]\r\nPassword=\r\n";
  WriteFile(folder / "VLQZ.INI", before);
  LogCapture capture;
  // The 99 must not reach the file: ServerCount stays 3.
  SaveSettings(folder.path(), HostSettings{443, 99, "demo"});
  EXPECT_EQ(ReadFile(folder / "VLQZ.INI"),
            "[Integration]\r\nPort=443\r\nServerCount=3\r\nNameFilter=alice\r\n"
            "[Server1]\r\nTCPIPAddress=10.0.0.1\r\n[Certificate]\r\nPassword=65F146FC\r\n");
  for (const auto& e : capture.entries_) EXPECT_EQ(e.value.find("demo"), std::string::npos);

  SaveSettings(folder.path(), HostSettings{443, 0, ""});
  EXPECT_EQ(LoadSettings(folder.path()).certificate_password, "");
  EXPECT_EQ(LoadSettings(folder.path()).server_count, 3);
}

TEST(HostSettingsTest, SaveToUnwritableFolderFails) {
  TestFolder folder;
  WriteFile(folder / "file", "");
  // Nothing can be opened below a regular file, so the write fails even for root.
  const auto bad = folder / "file";
  EXPECT_THROW(SaveSettings(bad, HostSettings{}), IniWriteError);
}

}  // namespace
}  // namespace vlqz::settings
