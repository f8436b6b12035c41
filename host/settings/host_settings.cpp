#include "host/settings/host_settings.h"

#include "base/scrambler.h"
#include "host/settings/data_folder.h"
#include "platform/log/log.h"

namespace vlqz::settings {

HostSettings LoadSettings(const std::filesystem::path& data_folder) {
  log::Send("INI Path", data_folder.string());
  Settings file = Settings::InFolder(data_folder);
  HostSettings loaded;
  loaded.port = file.Port();
  loaded.server_count = file.ServerCount();
  const std::string scrambled = file.ScrambledCertificatePassword();
  loaded.certificate_password = PasswordScrambler::Decrypt(scrambled, file.ScramblerStartKey());
  // The scrambled form is reversible with the shipped scrambler, so it is as
  // secret as the password: the entry stays, its value is masked.
  log::Send("Certificate Encrypted Password", log::MaskSecret("password", scrambled));
  return loaded;
}

void SaveSettings(const std::filesystem::path& data_folder, const HostSettings& settings) {
  log::Send("INI Path", data_folder.string());
  Settings file = Settings::InFolder(data_folder);
  file.SetPort(settings.port);
  file.SetCertificatePassword(settings.certificate_password);
}

HostSettings LoadSettings() { return LoadSettings(DataFolder()); }
void SaveSettings(const HostSettings& settings) { SaveSettings(DataFolder(), settings); }

}  // namespace vlqz::settings
