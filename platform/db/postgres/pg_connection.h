// One libpq connection as the PostgreSQL engine uses it: opened with a
// login, every failure turned into a db::DatabaseError, statements run
// through the extended protocol with their values as parameters, and the
// statements a connection runs again kept prepared.
//
// Failures: a refused login is kLoginRefused with the server's reason; a
// connection that cannot be opened (host unreachable, unknown database,
// TLS refused) is kGeneralError naming host and database; a connection
// that goes away once open (server stopped, backend terminated, network
// cut) is kLostConnection. A lost connection stays lost: the caller
// connects again.
#ifndef VLQZ_PLATFORM_DB_POSTGRES_PG_CONNECTION_H_
#define VLQZ_PLATFORM_DB_POSTGRES_PG_CONNECTION_H_

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/database_error.h"

namespace vlqz::db::postgres {

// A statement's failure with the server's SQLSTATE (empty when none).
class PgError : public DatabaseError {
 public:
  PgError(const std::string& message, std::string sqlstate)
      : DatabaseError(kGeneralError, message), sqlstate_(std::move(sqlstate)) {}
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

struct ConnectionTarget {
  std::string host;
  std::uint16_t port = 0;  // 0: libpq's default
  std::string dbname;
  std::string user;
  std::string password;
  std::string application_name;
  std::string ssl_mode = "prefer";
  int timeout_ms = 10000;
  // TCP keepalive probes after this much idle time (0: libpq's default), and
  // how long unacknowledged data may wait before the connection counts as
  // lost (0: the system's default): a cut network shows as a lost
  // connection instead of a hang.
  int heartbeat_ms = 0;
  int lost_connection_timeout_ms = 0;
  // False: a commit returns before the server has flushed it to disk
  // (synchronous_commit off). It still survives this process ending, and
  // the database stays consistent; a crash of the database server's machine
  // may lose the last fraction of a second of such commits. For records
  // whose flush must not slow down the work they describe.
  bool flush_each_commit = true;
};

// A result owned by a unique_ptr.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// One parameter value in libpq's terms: text (or binary bytes) and a type
// OID (0 lets the server infer the type from where the value is used).
struct PgValue {
  bool null = true;
  std::string text;
  unsigned int type = 0;
  bool binary = false;
};

class PgConnection {
 public:
  // Connects; throws DatabaseError (see above).
  explicit PgConnection(const ConnectionTarget& target);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* handle() const { return conn_; }
  const ConnectionTarget& target() const { return target_; }

  // What a statement may leave behind in the session (see Used()).
  enum class Effect { kMayChangeSession, kNone };

  // Runs `sql` with `values` as $1, $2, ...; returns the result of a
  // successful statement, throws DatabaseError otherwise. A statement run
  // before on this connection with the same text and types runs prepared.
  Result Run(const std::string& sql, const std::vector<PgValue>& values = {},
             Effect effect = Effect::kMayChangeSession);
  // Runs statements without parameters (simple protocol; several at once).
  // The first statement on a pooled connection is retried as Run's is.
  void Exec(const std::string& sql);

  // Reads what the server sent without waiting (notifications); throws
  // kLostConnection when the connection is gone.
  void ConsumeInput();

  // Listens on `channel` (again after a reconnect).
  void Listen(const std::string& channel);

  // Kept for reuse (pg_pool.h): whether the connection may serve another
  // user, and the reset between users. A pooled connection that fails as
  // lost on its first statement after being handed out (Run or Exec)
  // reconnects and runs that statement once more.
  void MarkNotReusable() { reusable_ = false; }
  bool Reusable() const;
  // The reset in two halves, so that the user giving the connection back
  // does not wait for the server: SendReset() sends it and returns (the
  // server runs it at once, so advisory locks end then); FinishReset()
  // reads its answer and drops the notifications received meanwhile. Both
  // return false when the connection cannot be kept. A statement run
  // before FinishReset() finishes it first.
  bool SendReset() noexcept;
  bool FinishReset() noexcept;
  // A connection that holds a lease (an advisory lock another process
  // waits to take) finishes its reset before it is given back, so the lease
  // has ended when its holder has closed.
  void MarkHoldsLease() { holds_lease_ = true; }
  bool HoldsLease() const { return holds_lease_; }
  void HandedOutFromPool() { unverified_ = true; }
  // Whether a statement that may change the session ran since the
  // connection was made or last reset: an unused one goes back to the pool
  // without a reset.
  bool Used() const { return used_; }

  // Throws the error of a failed result `r` (null: the connection's).
  [[noreturn]] void Fail(const PGresult* r) const;
  // Whether the connection is gone.
  bool Lost() const;

  // Statements kept prepared (the server plans them again after a change
  // of the tables they use).
  std::size_t PreparedCount() const { return prepared_.size(); }
  static constexpr std::size_t kPreparedLimit = 64;

 private:
  struct Prepared {
    std::string key;  // text and parameter types
    std::string name;
  };

  // Reads a reset still pending; throws LostConnectionError when the
  // connection cannot run a statement.
  void ReadyForStatement();
  Result Execute(const std::string& sql, const std::vector<PgValue>& values, Effect effect);
  void ExecOnce(const std::string& sql);
  // Connects again after the pooled connection turned out dead.
  void Reconnect();

  ConnectionTarget target_;
  PGconn* conn_ = nullptr;
  bool reusable_ = true;
  bool unverified_ = false;
  bool used_ = false;
  bool reset_pending_ = false;  // sent, its answer not read yet
  bool holds_lease_ = false;
  std::vector<std::string> channels_;
  std::vector<Prepared> prepared_;  // least recently used first
  std::uint64_t next_name_ = 0;
  std::vector<std::string> seen_;  // run once, unprepared: prepared when they come again
};

// "host:port/dbname" for messages.
std::string Describe(const ConnectionTarget& target);
// "host:port" of `target`, for messages about the server.
std::string DescribeServer(const ConnectionTarget& target);

}  // namespace vlqz::db::postgres

#endif  // VLQZ_PLATFORM_DB_POSTGRES_PG_CONNECTION_H_
