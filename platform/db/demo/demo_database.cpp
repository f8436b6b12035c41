/*
 * Creates the demo alias's database file in an aliases folder, or leaves an alias that is already
 * there alone. One SQLite connection fills a temporary file: the schema first, then the seed and
 * generated rows, the login user and the web hook, all in one transaction. The file gets its final
 * name only after that connection has closed.
 */
#include "platform/db/demo/demo_database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "base/error.h"
#include "base/scrambler.h"
#include "platform/db/demo/demo_sql.h"
#include "platform/db/demo/demo_statement.h"
#include "platform/db/demo/seed_rows.h"
#include "platform/db/embedded/embedded_engine.h"

namespace vlqz::demo {

namespace fs = std::filesystem;

namespace {

void WriteUsers(sqlite3* db, std::uint16_t start_key) {
  DemoStatement insert(db,
                       "INSERT INTO Users (UserID, username, password, APIKey, ServerLoginID, "
                       "ServerLoginPassword) VALUES (1, ?, ?, ?, ?, ?)");
  insert.Bind(1, kDemoUserName)
      .Bind(2, PasswordScrambler::Encrypt(std::string_view(kDemoUserPassword), start_key))
      .Bind(3, kDemoApiKey)
      .Bind(4, kDemoServerLogin)
      .Bind(5, kDemoServerLoginGuid);
  insert.Run();
}

void WriteWebHooks(sqlite3* db) {
  DemoStatement insert(db, "INSERT INTO WebHooks (APIKey, WebHookURL, Description) VALUES (?, ?, ?)");
  insert.Bind(1, kItemBookedOutKey).Bind(2, kWebHookSinkUrl).Bind(3, "Local web hook sink");
  insert.Run();
}

// Builds the whole database in the file `path`.
void Build(const fs::path& path, std::uint16_t start_key) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Closes the connection on a throw as well as on return. It stands before the check of rc
  // because SQLite usually hands back a handle even when opening fails, and closing null does
  // nothing.
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close(db); }
  } closer{db};
  if (rc != SQLITE_OK) {
    throw Error("cannot create the demo database " + path.string() + ": " +
                (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  // With no rollback journal a failed build cannot be rolled back; the caller deletes the file
  // instead.
  ExecScript(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN", "demo database");
  ExecScript(db, DemoSchemaSql(), "demo schema");
  ExecScript(db, DemoSeedSql(), "demo rows");
  WriteGeneratedRows(db);
  WriteUsers(db, start_key);
  WriteWebHooks(db);
  // SQLite cannot switch to WAL inside a transaction, so COMMIT comes first. The file itself
  // records WAL, so later connections use it too.
  ExecScript(db, "COMMIT; PRAGMA journal_mode = WAL", "demo database");
}

}  // namespace

bool CreateDemoDatabase(const fs::path& aliases_folder, std::uint16_t scrambler_start_key) {
  if (db::embedded::FindAliasFile(aliases_folder, kDemoAlias)) return false;
  std::error_code ec;
  fs::create_directories(aliases_folder, ec);
  if (!fs::is_directory(aliases_folder)) throw Error("cannot create the database folder " + aliases_folder.string());

  // Built under a temporary name and renamed when complete, so an interrupted
  // run leaves no half-filled alias behind to be kept by the next one.
  const fs::path target = aliases_folder / (std::string(kDemoAlias) + ".db");
  // The same folder keeps the rename within one file system, and the process id keeps simultaneous
  // runs apart.
  const fs::path building = aliases_folder / ("." + std::string(kDemoAlias) + ".db." + std::to_string(::getpid()));
  fs::remove(building, ec);
  try {
    Build(building, scrambler_start_key);
    fs::rename(building, target);
  } catch (...) {
    // The error code overload does not throw on a failed removal, so the exception passed on is
    // the one that stopped the build.
    fs::remove(building, ec);
    throw;
  }
  return true;
}

}  // namespace vlqz::demo
