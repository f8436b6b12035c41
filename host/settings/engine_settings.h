// The database settings and the engine options read from them.
//
//   [Database] Engine=embedded          ("embedded" or "postgresql")
//              ServiceLoginPassword=    (the service login's password)
//              EmbeddedFolder=          (alias files; default "Databases"
//                                        in the data folder, relative paths
//                                        resolved against it)
//              PgSslMode=prefer         (PostgreSQL: libpq's sslmode)
#ifndef VLQZ_HOST_SETTINGS_ENGINE_SETTINGS_H_
#define VLQZ_HOST_SETTINGS_ENGINE_SETTINGS_H_

#include <filesystem>
#include <string>

#include "host/settings/settings.h"
#include "platform/db/open_engine.h"

namespace vlqz::settings {

inline constexpr char kDatabaseSection[] = "Database";
inline constexpr char kEngineKey[] = "Engine";
inline constexpr char kServiceLoginPasswordKey[] = "ServiceLoginPassword";
inline constexpr char kEmbeddedFolderKey[] = "EmbeddedFolder";
inline constexpr char kPgSslModeKey[] = "PgSslMode";
inline constexpr char kDatabasesFolderName[] = "Databases";

// The databases (aliases) folder of the settings file's data folder. The
// engine, its server logins and relay, and every vlqzctl command take the
// folder from here.
std::filesystem::path DatabasesFolder(const Settings& settings);
// The same for the settings file in `data_folder`.
std::filesystem::path DatabasesFolder(const std::filesystem::path& data_folder);

// The service login's password ("Database"/"ServiceLoginPassword").
std::string ServiceLoginPassword(const Settings& settings);

db::EngineOptions ReadEngineOptions(const Settings& settings);

}  // namespace vlqz::settings

#endif  // VLQZ_HOST_SETTINGS_ENGINE_SETTINGS_H_
