// The history in a SQLite file of its own. Several processes may use it
// (the service writes, vlqzctl reads and queues): WAL journal and a busy
// time-out let them wait for each other instead of failing.
#include <sqlite3.h>

#include <cctype>

#include "base/error.h"
#include "webhooks/history/sql_history.h"

namespace vlqz::webhooks {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Run at every open, so each statement must do nothing when its object exists. The primary key of
// webhook_rows is the one the shared ON CONFLICT clauses name; changing its columns would make
// those statements fail.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS webhook_history (id INTEGER PRIMARY KEY, source TEXT NOT NULL,"
    " row_id INTEGER NOT NULL, api_key TEXT NOT NULL, url TEXT NOT NULL, attempt INTEGER NOT NULL,"
    " at_ms INTEGER NOT NULL, duration_ms INTEGER NOT NULL, status INTEGER NOT NULL, answer TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS webhook_history_row ON webhook_history (source, row_id, url);"
    "CREATE INDEX IF NOT EXISTS webhook_history_at ON webhook_history (at_ms);"
    "CREATE TABLE IF NOT EXISTS webhook_rows (source TEXT NOT NULL, row_id INTEGER NOT NULL, url TEXT NOT NULL,"
    " state TEXT NOT NULL, api_key TEXT NOT NULL, since_ms INTEGER NOT NULL, last_error TEXT NOT NULL,"
    " PRIMARY KEY (source, row_id, url, state));";

// SQLite numbers its parameters ?1, ?2, ...: the shared text's $n become ?n
// (the statements hold no "$" elsewhere).
std::string Placeholders(const std::string& sql) {
  std::string out = sql;
  // Only the "$" is replaced and the digits stay, so "$12" becomes "?12". Stopping one short of
  // the end keeps out[i + 1] in range.
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == '$' && std::isdigit(static_cast<unsigned char>(out[i + 1]))) out[i] = '?';
  return out;
}

class SqliteRunner : public SqlRunner {
 public:
  explicit SqliteRunner(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails. The message is copied before
      // the close because it belongs to that handle, which must still be closed.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw Error("cannot open the web hook history " + file.string() + ": " + message);
    }
    // Set before the statements below, since switching the journal mode and creating tables can
    // already meet another process's lock.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    Exec(kSchema);
  }
  ~SqliteRunner() override { sqlite3_close(db_); }

  SqlRows Run(const std::string& sql, const std::vector<std::string>& values) override {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, Placeholders(sql).c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail();
    SqlRows rows;
    int rc = SQLITE_OK;
    // Parameters count from 1. All are bound as text, and the INTEGER columns convert them when
    // storing and comparing. SQLITE_TRANSIENT makes SQLite take its own copy.
    for (std::size_t i = 0; i < values.size() && rc == SQLITE_OK; ++i)
      rc = sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                             SQLITE_TRANSIENT);
    // A failed bind leaves rc at an error, so the statement is not stepped at all. A statement
    // that returns no rows, such as a DELETE, ends on its first step.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(statement);
      if (rc != SQLITE_ROW) break;
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        // The text is fetched before its byte count, the order SQLite advises, as the conversion
        // to text can change the length. NULL becomes an empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row.emplace_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)))
                              : std::string());
      }
      rows.push_back(std::move(row));
    }
    // Finalized before the check so that the statement is released on failure too.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) Fail();
    return rows;
  }

  std::string Table(const std::string& name) const override { return name; }

 private:
  // Accepts several statements in one string, which Run does not: a prepare compiles just the
  // first.
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }
  [[noreturn]] void Fail() const { throw Error(std::string("web hook history: ") + sqlite3_errmsg(db_)); }

  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<DeliveryHistory> OpenSqliteHistory(const std::filesystem::path& file) {
  return MakeSqlHistory(std::make_unique<SqliteRunner>(file));
}

}  // namespace vlqz::webhooks
