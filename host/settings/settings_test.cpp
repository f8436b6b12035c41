/*
 * Runs Settings against a real file in a test folder. Tests either write the INI text first
 * through Make and check what the getters return, or start without a file and let the setters
 * create it. Expected defaults are spelled out as literals instead of the header's constants, so
 * changing a default there makes a test fail.
 */
#include "host/settings/settings.h"

#include <gtest/gtest.h>

#include "base/scrambler.h"
#include "base/test_folder.h"

namespace vlqz::settings {
namespace {

using vlqz::testing::ReadFile;
using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

class SettingsTest : public ::testing::Test {
 protected:
  // Replaces the settings file and opens it, so a loop can call it once per row. The file name
  // must be kSettingsFileName, since InFolder looks for that one.
  Settings Make(const std::string& text) {
    WriteFile(folder_ / kSettingsFileName, text);
    return Settings::InFolder(folder_.path());
  }
  // GoogleTest builds a new fixture for each test, so each one has its own TestFolder object.
  TestFolder folder_;
};

TEST_F(SettingsTest, MissingFileGivesEveryDefault) {
  // No file is written here; each getter has to fall back without one.
  Settings s = Settings::InFolder(folder_.path());
  EXPECT_EQ(s.Port(), 10055);
  EXPECT_EQ(s.ServerCount(), 0);
  EXPECT_EQ(s.NameFilter(), "");
  EXPECT_EQ(s.CertificatePassword(), "");
  EXPECT_EQ(s.ScramblerStartKey(), 471);
  ServerSettings listener = s.Server(1);
  EXPECT_EQ(listener.tcpip_address, "");
  EXPECT_EQ(listener.tcpip_port, 16000);
  EXPECT_EQ(listener.prefered_server, "");
  EXPECT_EQ(listener.prefered_alias, "");
  // The same absent file now gives the window's defaults, with the alias built from the number: 3
  // gives "Server3".
  ServerSettings window = s.ServerForWindow(3);
  EXPECT_EQ(window.tcpip_address, "127.0.0.1");
  EXPECT_EQ(window.tcpip_port, 16000);
  EXPECT_EQ(window.prefered_server, "FenwoldQZ");
  EXPECT_EQ(window.prefered_alias, "Server3");
}

TEST_F(SettingsTest, TypedKeysReadTheirValues) {
  struct Case {
    const char* text;
    int port;
    int server_count;
  };
  // Text that is not a number and an empty value both fall back to the default. The lower-case row
  // shows that section and key names match in either case.
  const Case cases[] = {
      {"[Integration]\nPort=abc\n", 10055, 0},
      {"[Integration]\nPort=\n", 10055, 0},
      {"[Integration]\nPort=8443\nServerCount=2\n", 8443, 2},
      {"[integration]\nport=443\nservercount=1\n", 443, 1},
      {"[Integration]\nServerCount=two\n", 10055, 0},
  };
  for (const auto& c : cases) {
    Settings s = Make(c.text);
    EXPECT_EQ(s.Port(), c.port) << c.text;
    EXPECT_EQ(s.ServerCount(), c.server_count) << c.text;
  }
}

TEST_F(SettingsTest, ServerCountLimitsTheSectionsUsed) {
  Settings s = Make(
      "[Integration]\nServerCount=2\n"
      "[Server1]\nTCPIPAddress=10.0.0.1\nTCPIPPort=16001\nPreferedServer=A\nPreferedAlias=Main\n"
      "[Server2]\nTCPIPAddress=10.0.0.2\nTCPIPPort=x\n"
      "[Server3]\nTCPIPAddress=10.0.0.3\n");
  // The count is a plain value beside the sections. [Server3] lies beyond it and is not read here.
  ASSERT_EQ(s.ServerCount(), 2);
  EXPECT_EQ(s.Server(1).tcpip_address, "10.0.0.1");
  EXPECT_EQ(s.Server(1).tcpip_port, 16001);
  EXPECT_EQ(s.Server(1).prefered_server, "A");
  EXPECT_EQ(s.Server(1).prefered_alias, "Main");
  EXPECT_EQ(s.Server(2).tcpip_address, "10.0.0.2");
  // "x" is not a number, so this port falls back while the address of the same section is still
  // used.
  EXPECT_EQ(s.Server(2).tcpip_port, 16000);
}

TEST_F(SettingsTest, RequestAccessReadsTheNameFilterAndTheAnonymousSwitch) {
  struct Case {
    const char* text;
    const char* name_filter;
    bool allow_anonymous;
  };
  // The anonymous switch is true only for the number 1. "1x" passes because its leading digits are
  // read, and the last row shows that the same keys in another section have no effect.
  const Case cases[] = {
      {"", "", false},
      {"[Integration]\nNameFilter=alice,bob\nAllowAnonymous=1\n", "alice,bob", true},
      {"[integration]\nallowanonymous=1x\n", "", true},  // profile-int reading
      {"[Integration]\nAllowAnonymous=2\n", "", false},
      {"[Integration]\nAllowAnonymous=yes\n", "", false},
      {"[Other]\nAllowAnonymous=1\nNameFilter=x\n", "", false},
  };
  for (const auto& c : cases) {
    Settings::RequestAccess access = Make(c.text).ReadRequestAccess();
    EXPECT_EQ(access.name_filter, c.name_filter) << c.text;
    EXPECT_EQ(access.allow_anonymous, c.allow_anonymous) << c.text;
  }
}

TEST_F(SettingsTest, CertificatePasswordIsStoredScrambled) {
  Settings s = Settings::InFolder(folder_.path());
  s.SetCertificatePassword("demo");
  // Pins the exact stored form under the default start key: four characters become eight
  // hexadecimal digits. The write also creates the missing file and section.
  EXPECT_EQ(ReadFile(folder_ / kSettingsFileName), "[Certificate]\nPassword=65F146FC\n");
  EXPECT_EQ(s.ScrambledCertificatePassword(), "65F146FC");
  EXPECT_EQ(s.CertificatePassword(), "demo");
  s.SetCertificatePassword("");
  // An empty password keeps the key with an empty value; the line is not removed.
  EXPECT_EQ(ReadFile(folder_ / kSettingsFileName), "[Certificate]\nPassword=\n");
  EXPECT_EQ(s.CertificatePassword(), "");
}

TEST_F(SettingsTest, StartKeyComesFromTheSettings) {
  struct Case {
    const char* value;
    int key;
  };
  // Both ends of the range, 0 and 65535, are accepted. One step outside it, or text, gives 471.
  const Case cases[] = {{"0", 0}, {"65535", 65535}, {"1234", 1234}, {"65536", 471}, {"-1", 471}, {"key", 471}};
  for (const auto& c : cases) {
    Settings s = Make(std::string("[Security]\nScramblerStartKey=") + c.value + "\n");
    EXPECT_EQ(s.ScramblerStartKey(), c.key) << c.value;
  }
  // Zero is a real start key, not a sign for "unset". The same "demo" is stored as 649EE1FE here
  // and as 65F146FC under 471, which proves that the configured key takes part.
  Settings s = Make("[Security]\nScramblerStartKey=0\n");
  s.SetCertificatePassword("demo");
  EXPECT_EQ(s.ScrambledCertificatePassword(), "649EE1FE");
  EXPECT_EQ(s.CertificatePassword(), "demo");
}

TEST_F(SettingsTest, NonHexPasswordUnscramblesToWrongCharacters) {
  Settings s = Make("[Certificate]\nPassword=demo\n");
  // "demo" is read as two pairs of digits, each giving one character, although none of the pairs
  // is valid hexadecimal throughout. The size is taken in UTF-16 units because one such character
  // may need several UTF-8 bytes.
  EXPECT_EQ(Utf8ToUtf16(s.CertificatePassword()).size(), 2u);  // two pairs
  EXPECT_NE(s.CertificatePassword(), "demo");
}

TEST_F(SettingsTest, ServerSectionRoundTrips) {
  Settings s = Settings::InFolder(folder_.path());
  // Section 2 is written with no section 1 and no ServerCount present, so neither is needed for
  // the round trip.
  s.SetServer(2, {"db.local", 16010, "FenwoldQZ", "Hire"});
  ServerSettings read = s.Server(2);
  EXPECT_EQ(read.tcpip_address, "db.local");
  EXPECT_EQ(read.tcpip_port, 16010);
  EXPECT_EQ(read.prefered_server, "FenwoldQZ");
  EXPECT_EQ(read.prefered_alias, "Hire");
  // These writes add another section to the file that already holds [Server2].
  s.SetNameFilter("alice,bob");
  s.SetServerCount(2);
  EXPECT_EQ(s.NameFilter(), "alice,bob");
  EXPECT_EQ(s.ServerCount(), 2);
}

}  // namespace
}  // namespace vlqz::settings
