// The embedded engine: SQLite files on this machine instead of a database
// server. Each alias is a file "<alias>.db" in the databases folder (the
// host passes it: the data folder's "Databases" unless configured), matched
// ignoring case. Address, port and server name of a connection are
// not used.
//
// Logins: the service login "Client_Authentication" with the password of the
// options, or a server user of the folder
// (server_users.h). Each open database has a SQLite connection of its own;
// when it closes, the connection is kept for the next open of that file
// (AcquireConnection in connection.h).
//
// Leases (Database::TryTakeLease) are exclusive locks (flock) on a file
// "<alias file>-<name>.lease" beside the database file, so that processes
// sharing the databases folder agree on one holder.
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_EMBEDDED_ENGINE_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_EMBEDDED_ENGINE_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/engine.h"

namespace vlqz::db::embedded {

inline constexpr char kAliasExtension[] = ".db";

struct EmbeddedOptions {
  std::filesystem::path folder;  // the databases folder
  std::string service_password;  // empty: the service login is refused
};

std::unique_ptr<Engine> OpenEmbeddedEngine(EmbeddedOptions options);

// The file of `alias` in `folder` (name compared ignoring case); nullopt
// when there is none. The system file is never an alias.
std::optional<std::filesystem::path> FindAliasFile(const std::filesystem::path& folder, std::string_view alias);

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_EMBEDDED_ENGINE_H_
