// Authenticated connections kept between uses. Each request of the service
// logs in anew; on a network server that costs a connection start and a
// password check, more than most requests themselves. A connection whose
// user is done goes back to a pool keyed by the exact host, port,
// database, user, a hash of the password, TLS mode and application name,
// and the next login with exactly those takes it instead of connecting.
//
// Between users a connection that ran a statement is reset: settings, temporary objects,
// sequence state (LASTAUTOINC), advisory locks and cursors are discarded and
// notifications already received are dropped, so no session state carries
// over. The reset is sent as the connection comes back and its answer read
// as it is handed out again, so neither user waits for it; the engine's own
// prepared statements (keyed by their text) and its LISTEN stay. A
// connection that ran SQL whose state cannot be reset so (PREPARE, LISTEN,
// DECLARE ... WITH HOLD, an open transaction) is closed instead of kept.
//
// A connection idle for more than 60 s is closed, so a changed or revoked
// password takes effect within a minute. A pooled connection that turns out
// dead on its first statement is replaced by a new one and the statement
// tried once more (PgConnection::Run). After fork() the child does not touch
// the parent's pooled connections.
#ifndef VLQZ_PLATFORM_DB_POSTGRES_PG_POOL_H_
#define VLQZ_PLATFORM_DB_POSTGRES_PG_POOL_H_

#include <chrono>
#include <functional>
#include <memory>

#include "platform/db/postgres/pg_connection.h"

namespace vlqz::db::postgres {

inline constexpr std::chrono::seconds kPoolIdleLimit{60};
inline constexpr std::size_t kPoolIdlePerKey = 32;

// The pool's key of `target`: every part of the login, the password only as
// a hash. Call after sodium_init().
std::string PoolKey(const ConnectionTarget& target);

// A kept connection for `target`, else a new one (throws as PgConnection's
// constructor does); `before_connect`, when given, runs before a new one is
// made. The connection goes back to the pool when the last reference is
// dropped.
std::shared_ptr<PgConnection> AcquireConnection(const ConnectionTarget& target,
                                                const std::function<void()>& before_connect = nullptr);

// Idle connections in the pool (for tests).
std::size_t IdleConnections();

}  // namespace vlqz::db::postgres

#endif  // VLQZ_PLATFORM_DB_POSTGRES_PG_POOL_H_
