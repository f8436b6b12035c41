// Server logins of the embedded engine, kept in the engine's own system file
// "_system.db" in the databases folder: one row per user with a libsodium
// argon2id hash of the password (never the password itself).
//
// Every API request logs in afresh, so VerifyServerUser remembers successful
// checks in memory under a keyed hash of user and password (the key random per
// process); a remembered check holds only while the user's stored hash is the
// one it was made against, so changing or removing the user ends it.
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_SERVER_USERS_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_SERVER_USERS_H_

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vlqz::db::embedded {

inline constexpr char kSystemFileName[] = "_system.db";

// Adds the user, or sets a new password for an existing one (names compared
// ignoring ASCII case). Throws vlqz::Error for an empty name or password.
void AddServerUser(const std::filesystem::path& folder, std::string_view name, std::string_view password);
// Returns false when there was no such user.
bool RemoveServerUser(const std::filesystem::path& folder, std::string_view name);
// The user names as added, sorted ignoring case.
std::vector<std::string> ListServerUsers(const std::filesystem::path& folder);

// True when `name` is a server user of `folder` with that password. An
// unknown name costs the same check as a wrong password. Password checks run
// at most one per core at once; a check that finds no free slot within
// `timeout` throws vlqz::Error.
bool VerifyServerUser(const std::filesystem::path& folder, std::string_view name, std::string_view password,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_SERVER_USERS_H_
