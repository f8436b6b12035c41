// What the service owner loads at start and saves from the configuration
// window: the port, the number of web hook listeners and the certificate
// password (plain in memory, scrambled in the file).
//
// LoadSettings logs "INI Path" with the data folder and "Certificate
// Encrypted Password" with "***": the scrambled value is reversible with the
// shipped scrambler, so neither it nor the plain password is ever logged. SaveSettings logs "INI Path" and writes "Port" and the
// scrambled "Password"; every other key of the file stays as it was.
// Setting up the crash reporter for the run mode is the caller's part.
#ifndef VLQZ_HOST_SETTINGS_HOST_SETTINGS_H_
#define VLQZ_HOST_SETTINGS_HOST_SETTINGS_H_

#include <filesystem>
#include <string>

#include "host/settings/settings.h"

namespace vlqz::settings {

struct HostSettings {
  int port = kDefaultPort;
  int server_count = kDefaultServerCount;
  std::string certificate_password;  // plain text
};

HostSettings LoadSettings(const std::filesystem::path& data_folder);
// Raises IniWriteError when the settings file cannot be written.
void SaveSettings(const std::filesystem::path& data_folder, const HostSettings& settings);

// The same, in the data folder (data_folder.h).
HostSettings LoadSettings();
void SaveSettings(const HostSettings& settings);

}  // namespace vlqz::settings

#endif  // VLQZ_HOST_SETTINGS_HOST_SETTINGS_H_
