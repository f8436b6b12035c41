/*
 * Maps typed settings to text keys of one INI file. Settings holds nothing but the IniFile:
 * getters hand a default to each read and setters write straight through, so two getters in a row
 * may see different versions of the file. Values that must agree are fetched together, as in
 * ReadRequestAccess. Both server readers share ReadServer and differ only in their defaults, and
 * both directions of the password go through ScramblerStartKey.
 */
#include "host/settings/settings.h"

#include "base/kept_texts.h"
#include "base/scrambler.h"
#include "host/settings/data_folder.h"

namespace vlqz::settings {

namespace {
constexpr char kPortKey[] = "Port";
constexpr char kServerCountKey[] = "ServerCount";
constexpr char kNameFilterKey[] = "NameFilter";
constexpr char kAllowAnonymousKey[] = "AllowAnonymous";
constexpr char kPasswordKey[] = "Password";
constexpr char kStartKeyKey[] = "ScramblerStartKey";
constexpr char kAddressKey[] = "TCPIPAddress";
constexpr char kTCPIPPortKey[] = "TCPIPPort";
constexpr const char* kServerKey = kept::kPreferedServerKey;
constexpr const char* kAliasKey = kept::kPreferedAliasKey;
}  // namespace

std::string ServerSectionName(int n) { return "Server" + std::to_string(n); }

Settings Settings::InFolder(const std::filesystem::path& data_folder) {
  return Settings(IniFile(data_folder / kSettingsFileName));
}

Settings Settings::InDataFolder() { return InFolder(DataFolder()); }

int Settings::Port() const { return file_.ReadInteger(kIntegrationSection, kPortKey, kDefaultPort); }
void Settings::SetPort(int port) { file_.WriteInteger(kIntegrationSection, kPortKey, port); }

int Settings::ServerCount() const {
  return file_.ReadInteger(kIntegrationSection, kServerCountKey, kDefaultServerCount);
}
void Settings::SetServerCount(int count) { file_.WriteInteger(kIntegrationSection, kServerCountKey, count); }

std::string Settings::NameFilter() const { return file_.ReadString(kIntegrationSection, kNameFilterKey, ""); }
void Settings::SetNameFilter(const std::string& filter) {
  file_.WriteString(kIntegrationSection, kNameFilterKey, filter);
}

Settings::RequestAccess Settings::ReadRequestAccess() const {
  // The results come back in the order of the keys asked for, so the indexes below must follow
  // this list.
  auto values = file_.FindEach(kIntegrationSection, {kNameFilterKey, kAllowAnonymousKey});
  RequestAccess access;
  access.name_filter = values[0].value_or("");
  // Only a number equal to 1 allows anonymous access. A missing key, "yes" and "2" all give false,
  // while "1x" counts as 1.
  access.allow_anonymous = values[1] && ParseProfileInt(*values[1]).value_or(0) == 1;
  return access;
}

std::string Settings::ScrambledCertificatePassword() const {
  return file_.ReadString(kCertificateSection, kPasswordKey, "");
}

// Unscrambles with the start key in force now. After a change of that key a stored password no
// longer gives its old text and has to be set again.
std::string Settings::CertificatePassword() const {
  return PasswordScrambler::Decrypt(ScrambledCertificatePassword(), ScramblerStartKey());
}

void Settings::SetCertificatePassword(const std::string& plain) {
  file_.WriteString(kCertificateSection, kPasswordKey, PasswordScrambler::Encrypt(plain, ScramblerStartKey()));
}

std::uint16_t Settings::ScramblerStartKey() const {
  int key = file_.ReadInteger(kSecuritySection, kStartKeyKey, kDefaultScramblerStartKey);
  // The range is tested before the cast, which would otherwise wrap 65536 to 0 and -1 to 65535.
  if (key < 0 || key > 0xFFFF) return kDefaultScramblerStartKey;
  return static_cast<std::uint16_t>(key);
}

// Defaults apply key by key, so a section with only an address still gets the default port.
// ServerCount is not consulted; keeping n within it is up to the caller.
ServerSettings Settings::ReadServer(int n, const ServerSettings& defaults) const {
  const std::string section = ServerSectionName(n);
  ServerSettings s;
  s.tcpip_address = file_.ReadString(section, kAddressKey, defaults.tcpip_address);
  s.tcpip_port = file_.ReadInteger(section, kTCPIPPortKey, defaults.tcpip_port);
  s.prefered_server = file_.ReadString(section, kServerKey, defaults.prefered_server);
  s.prefered_alias = file_.ReadString(section, kAliasKey, defaults.prefered_alias);
  return s;
}

ServerSettings Settings::Server(int n) const { return ReadServer(n, ServerSettings{}); }

ServerSettings Settings::ServerForWindow(int n) const {
  // The texts are matched to the members by position, so reordering ServerSettings would silently
  // swap them.
  return ReadServer(n, ServerSettings{"127.0.0.1", kDefaultTCPIPPort, "FenwoldQZ", ServerSectionName(n)});
}

// Writes the same four keys that ReadServer reads, one write for each. ServerCount stays as it
// was; a caller that adds a section raises it with SetServerCount.
void Settings::SetServer(int n, const ServerSettings& server) {
  const std::string section = ServerSectionName(n);
  file_.WriteString(section, kAddressKey, server.tcpip_address);
  file_.WriteInteger(section, kTCPIPPortKey, server.tcpip_port);
  file_.WriteString(section, kServerKey, server.prefered_server);
  file_.WriteString(section, kAliasKey, server.prefered_alias);
}

}  // namespace vlqz::settings
