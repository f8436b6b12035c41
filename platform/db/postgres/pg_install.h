// The PostgreSQL objects the engine relies on in an application database,
// all in the schema "vlqz" (never listed as the database's tables):
//
//  - change notification: the function vlqz.notify_change() and, on every
//    table of the current schema, the statement-level trigger
//    "vlqz_changed" that notifies channel "vlqz_changes" with the table
//    name; for a superuser also the event trigger "vlqz_watch_new_tables"
//    that gives tables created later the same trigger;
//  - the message relay's tables vlqz.relay_clients and vlqz.relay_payloads
//    (pg_relay.h), usable by every login of the database;
//  - the web hook delivery history's tables vlqz.webhook_history and
//    vlqz.webhook_rows (webhooks/history/delivery_history.h), usable by
//    every login of the database.
//
// Each step checks what is there first: run again, nothing changes. Steps
// that need rights the login lacks are reported, not done.
#ifndef VLQZ_PLATFORM_DB_POSTGRES_PG_INSTALL_H_
#define VLQZ_PLATFORM_DB_POSTGRES_PG_INSTALL_H_

#include <string>
#include <vector>

#include "platform/db/postgres/pg_connection.h"

namespace vlqz::db::postgres {

struct InstallReport {
  std::vector<std::string> done;     // what was created
  std::vector<std::string> skipped;  // what could not be, and why
};

// Installs change notification into the connection's database. Throws
// DatabaseError when the schema or function cannot be created.
void InstallChangeNotification(PgConnection& c, InstallReport& report);

// Installs the relay's tables into the connection's database.
void InstallRelayObjects(PgConnection& c, InstallReport& report);

// Installs the web hook delivery history's tables into the connection's
// database.
void InstallWebHookHistory(PgConnection& c, InstallReport& report);

// Whether the connection's login is a superuser.
bool IsSuperuser(PgConnection& c);

}  // namespace vlqz::db::postgres

#endif  // VLQZ_PLATFORM_DB_POSTGRES_PG_INSTALL_H_
