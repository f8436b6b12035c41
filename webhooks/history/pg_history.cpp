// The history in the alias's PostgreSQL database, schema "vlqz". The tables
// are created by `vlqzctl pg-install` (platform/db/postgres/pg_install.h),
// not here: the service login may not create objects.
#include "platform/db/postgres/pg_connection.h"
#include "webhooks/history/sql_history.h"

namespace vlqz::webhooks {
namespace {

namespace pg = db::postgres;

class PgRunner : public SqlRunner {
 public:
  explicit PgRunner(PgHistoryTarget target) {
    target_.host = target.host;
    target_.port = target.port;
    target_.dbname = target.database;
    target_.user = target.user;
    target_.password = target.password;
    target_.ssl_mode = target.ssl_mode;
    target_.application_name = "vlqz-api web hook history";
    // A delivered row writes two history statements, each a commit: waiting
    // for the disk at each would bound the delivery rate on a slow disk. The
    // history file of the embedded engine makes the same choice (WAL with
    // synchronous=NORMAL); the posted marks are written on the listener's
    // own connections and flushed as before.
    target_.flush_each_commit = false;
  }

  SqlRows Run(const std::string& sql, const std::vector<std::string>& values) override {
    // A connection that dropped since the previous statement is replaced before use, so this
    // statement runs on a new one.
    if (connection_ && connection_->Lost()) connection_.reset();
    if (!connection_) connection_ = std::make_unique<pg::PgConnection>(target_);
    std::vector<pg::PgValue> pg_values;
    for (const auto& v : values) pg_values.push_back(pg::PgValue{false, v, 0, false});
    pg::Result result;
    try {
      result = connection_->Run(sql, pg_values);
    } catch (...) {
      // The failed statement is not repeated: the caller gets the exception, and only a lost
      // connection is discarded. After an ordinary SQL error the connection stays for the next
      // call.
      if (connection_->Lost()) connection_.reset();
      throw;
    }
    SqlRows rows;
    // libpq returns an empty string for NULL, so callers cannot tell NULL from empty text.
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < PQnfields(result.get()); ++c)
        row.emplace_back(PQgetvalue(result.get(), r, c), static_cast<std::size_t>(PQgetlength(result.get(), r, c)));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Naming the schema makes the statements independent of the login's search_path.
  std::string Table(const std::string& name) const override { return "vlqz." + name; }

 private:
  pg::ConnectionTarget target_;
  std::unique_ptr<pg::PgConnection> connection_;
};

}  // namespace

std::unique_ptr<DeliveryHistory> OpenPgHistory(PgHistoryTarget target) {
  return MakeSqlHistory(std::make_unique<PgRunner>(std::move(target)));
}

}  // namespace vlqz::webhooks
