// The typed view of the settings file "VLQZ.INI": one accessor per key that
// the system reads or writes, each with its default. Every accessor is one
// read or one write of the file (see ini_file.h), so a value written by one
// part of the system is seen by the next read anywhere else, without restart.
//
//   [Integration] Port=10055  ServerCount=0  NameFilter=
//   [Certificate] Password=        (scrambled, see string_security.h)
//   [Security]    ScramblerStartKey=471
//   [Server1] .. [Server<ServerCount>]
//                 TCPIPAddress=  TCPIPPort=16000  PreferedServer=  PreferedAlias=
//
// Keys added by other modules are read and written through file() with the
// generic ReadString/ReadInteger/WriteString/WriteInteger.
#ifndef VLQZ_HOST_SETTINGS_SETTINGS_H_
#define VLQZ_HOST_SETTINGS_SETTINGS_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/scrambler.h"
#include "host/settings/ini_file.h"

namespace vlqz::settings {

inline constexpr char kSettingsFileName[] = "VLQZ.INI";

inline constexpr char kIntegrationSection[] = "Integration";
inline constexpr char kCertificateSection[] = "Certificate";
inline constexpr char kSecuritySection[] = "Security";

inline constexpr int kDefaultPort = 10055;
inline constexpr int kDefaultServerCount = 0;
inline constexpr int kDefaultTCPIPPort = 16000;

// "Server<n>": the section of listener n (numbered from 1).
std::string ServerSectionName(int n);

// One "Server%d" section: where a web hook listener connects.
struct ServerSettings {
  std::string tcpip_address;
  int tcpip_port = kDefaultTCPIPPort;
  std::string prefered_server;
  std::string prefered_alias;
};

class Settings {
 public:
  explicit Settings(IniFile file) : file_(std::move(file)) {}
  // The settings file "VLQZ.INI" in `data_folder`.
  static Settings InFolder(const std::filesystem::path& data_folder);
  // The settings file in the data folder (data_folder.h).
  static Settings InDataFolder();

  const IniFile& file() const { return file_; }
  IniFile& file() { return file_; }

  int Port() const;
  void SetPort(int port);

  int ServerCount() const;
  void SetServerCount(int count);

  // Comma text of the server user names allowed to log in; empty allows all.
  std::string NameFilter() const;
  void SetNameFilter(const std::string& filter);

  // What every request reads: the name filter and "AllowAnonymous" (1
  // allows logins without credentials), from one version of the file.
  struct RequestAccess {
    std::string name_filter;
    bool allow_anonymous = false;
  };
  RequestAccess ReadRequestAccess() const;

  // The certificate password as stored: scrambled, hexadecimal.
  std::string ScrambledCertificatePassword() const;
  // The certificate password in plain text (unscrambled with the start key).
  std::string CertificatePassword() const;
  // Scrambles `plain` with the start key and stores it.
  void SetCertificatePassword(const std::string& plain);

  // The start key of the password scrambler. Every caller of the scrambler
  // uses this value. Out of the range 0..65535 or not a number: the default.
  std::uint16_t ScramblerStartKey() const;

  // Section "Server<n>" with the listener's defaults (empty texts).
  ServerSettings Server(int n) const;
  // Section "Server<n>" with the defaults the settings window shows:
  // "127.0.0.1", 16000, "FenwoldQZ", and the section's own name as alias.
  ServerSettings ServerForWindow(int n) const;
  void SetServer(int n, const ServerSettings& server);

 private:
  ServerSettings ReadServer(int n, const ServerSettings& defaults) const;

  IniFile file_;
};

}  // namespace vlqz::settings

#endif  // VLQZ_HOST_SETTINGS_SETTINGS_H_
