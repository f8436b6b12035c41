/*
 * Turns the database section of a settings file into the options an engine is opened with. Absent
 * keys get their defaults here, while the engine name is passed on unchecked.
 */
#include "host/settings/engine_settings.h"

namespace vlqz::settings {

// With the settings file in /data, "Aliases" gives /data/Aliases and "../dbs" gives /data/../dbs,
// which is not normalised; an absolute folder is taken as it is.
std::filesystem::path DatabasesFolder(const Settings& settings) {
  // The data folder is the one holding the settings file.
  const std::filesystem::path data = std::filesystem::absolute(settings.file().path()).parent_path();
  const std::string configured = settings.file().ReadString(kDatabaseSection, kEmbeddedFolderKey, "");
  // An absent key and an empty value both select the default folder.
  if (configured.empty()) return data / kDatabasesFolderName;
  const std::filesystem::path folder(configured);
  return folder.is_absolute() ? folder : data / folder;
}

std::filesystem::path DatabasesFolder(const std::filesystem::path& data_folder) {
  return DatabasesFolder(Settings::InFolder(data_folder));
}

std::string ServiceLoginPassword(const Settings& settings) {
  return settings.file().ReadString(kDatabaseSection, kServiceLoginPasswordKey, "");
}

db::EngineOptions ReadEngineOptions(const Settings& settings) {
  db::EngineOptions options;
  options.engine = settings.file().ReadString(kDatabaseSection, kEngineKey, db::kEmbeddedEngineName);
  options.service_password = ServiceLoginPassword(settings);
  options.embedded_folder = DatabasesFolder(settings);
  options.pg_ssl_mode = settings.file().ReadString(kDatabaseSection, kPgSslModeKey, "prefer");
  return options;
}

}  // namespace vlqz::settings
