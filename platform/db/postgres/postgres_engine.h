// The PostgreSQL engine: the service as a client of a PostgreSQL server.
//
// A session logs in to `login_database` on host ConnectParams::address and
// port ConnectParams::port with the login's user and password, the server
// name as application_name and TLS as `ssl_mode` says. An alias is a
// database of that server (matched ignoring case); opening it opens a
// connection of its own. Logins are server roles: the service login
// "Client_Authentication" is a role whose password is the service login
// password.
//
// Stored SQL is translated per statement (platform/db/sql/pg_dialect.h)
// against the database's catalogue of its current schema, and runs with its
// values as parameters of the extended protocol.
//
// Changed tables: tables carry a statement-level trigger that notifies the
// channel "vlqz_changes" with the table name (pg_install.h installs them);
// each open database listens on it and ChangedTables() drains what arrived.
// The message relay runs on LISTEN/NOTIFY in one database (pg_relay.h):
// `relay_database` when set, else the database the session opened last (the
// service's relay clients belong to the alias they serve), else the login
// database.
//
// Leases: see LeaseLockKey.
#ifndef VLQZ_PLATFORM_DB_POSTGRES_POSTGRES_ENGINE_H_
#define VLQZ_PLATFORM_DB_POSTGRES_POSTGRES_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/engine.h"

namespace vlqz::db::postgres {

inline constexpr char kChangesChannel[] = "vlqz_changes";

// Leases (Database::TryTakeLease) are session-level advisory locks on the
// database's own connection, keyed by LeaseLockKey(name): a stable 64-bit
// hash of the name, so every process and version agrees on it.
std::int64_t LeaseLockKey(std::string_view name);

struct PostgresOptions {
  // The service login's password, used when a service login gives none.
  std::string service_password;
  // libpq's sslmode: disable, allow, prefer, require, verify-ca, verify-full.
  std::string ssl_mode = "prefer";
  // The database a session logs in to and lists the aliases from.
  std::string login_database = "postgres";
  // The database whose channel and tables carry the message relay; empty:
  // the one the session opened last, else the login database.
  std::string relay_database;
};

std::unique_ptr<Engine> OpenPostgresEngine(PostgresOptions options);

}  // namespace vlqz::db::postgres

#endif  // VLQZ_PLATFORM_DB_POSTGRES_POSTGRES_ENGINE_H_
