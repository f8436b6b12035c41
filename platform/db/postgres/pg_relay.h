// The PostgreSQL engine's message relay client (see platform/db/relay.h),
// on LISTEN/NOTIFY in one database: every client of that database (in this
// process, other service instances, `vlqzctl relay`) shares the channel
// "vlqz_relay". Clients of another database do not see each other.
//
// A broadcast is one notification whose payload is
//   <sender GUID>|<message id>|<Base64 of the text>|<Base64 of the bytes>
// PostgreSQL delivers notifications of one channel in commit order, so
// every client receives broadcasts in the same order. A payload above
// NOTIFY's limit (8000 bytes) is stored in the table vlqz.relay_payloads
// and the notification carries "@<row id>" instead; rows older than five
// minutes are removed by later large broadcasts.
//
// Active clients are rows of vlqz.relay_clients (GUID, description, the
// backend process of the client's listening connection); rows whose
// process has ended are not listed, and the listener removes them (at most
// once a minute per database in each process). A client's row is written
// with its first broadcast, or once it has been active for 100 ms: other
// processes list a client that has sent at once, a silent one after that
// lag, and a relay client that serves one short request and sends nothing
// costs no write. A process lists its own clients from memory, exactly.
// Every client of this process on one database and login shares one
// listening connection and the thread that reads it; the row of each
// client names that connection's server process. The listener starts with
// the first activation and ends with its connection, after a minute
// without clients, or at exit; it writes and removes the rows of silent
// clients. A client that broadcasts takes a connection of its own from the
// pool (pg_pool.h), back to it when the client is deactivated: activating
// and deactivating a relay client costs no connection, no statement and no
// thread while its listener runs.
// The event of a client without an executor runs on the shared thread, so
// it holds up the other clients' messages while it runs.
// The objects are created by InstallRelayObjects (pg_install.h).
#ifndef VLQZ_PLATFORM_DB_POSTGRES_PG_RELAY_H_
#define VLQZ_PLATFORM_DB_POSTGRES_PG_RELAY_H_

#include <memory>

#include "platform/db/postgres/pg_connection.h"
#include "platform/db/relay.h"

namespace vlqz::db::postgres {

inline constexpr char kRelayChannel[] = "vlqz_relay";
// Payloads longer than this go through vlqz.relay_payloads.
inline constexpr std::size_t kRelayInlineLimit = 7900;

std::unique_ptr<RelayClient> OpenPgRelayClient(ConnectionTarget target);

}  // namespace vlqz::db::postgres

#endif  // VLQZ_PLATFORM_DB_POSTGRES_PG_RELAY_H_
