// One SQLite connection to an alias's file, as the embedded engine uses it:
// WAL journal, a busy time-out, double-quoted strings off (a misspelt quoted
// name fails), and every SQLite failure turned into a db::DatabaseError.
//
// The file is watched: before each operation Check() makes sure the file
// opened is still the one at its path, so a database removed or replaced
// under an open session fails with kLostConnection (SQLite itself would
// carry on with the unlinked file).
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_CONNECTION_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_CONNECTION_H_

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vlqz::db::embedded {

class Connection {
 public:
  // Opens an existing file read-write (`create`: creates it when missing).
  Connection(const std::filesystem::path& file, int busy_timeout_ms, bool create = false);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  const std::filesystem::path& file() const { return file_; }

  void SetBusyTimeout(int ms);

  // Throws kLostConnection when the file is gone or is another file now.
  void Check() const;

  // Throws the DatabaseError for SQLite result `rc` (with the connection's
  // message). Lost-file results give kLostConnection.
  [[noreturn]] void Fail(int rc) const;

  // Runs SQL without parameters or rows, retrying while the file is busy.
  void Exec(std::string_view sql);
  // Runs one statement without parameters or rows through the statement
  // cache (BEGIN, COMMIT and the like, run on every write).
  void ExecCached(std::string_view sql);

  // Steps `stmt`, retrying a busy result (reset and step again) until the
  // busy time-out has passed. Returns SQLITE_ROW or SQLITE_DONE; throws on
  // anything else.
  int Step(sqlite3_stmt* stmt);

  // True after PRAGMA data_version moved since the previous call: another
  // connection committed.
  bool OtherConnectionCommitted();

  // Identity of the file opened (see Check()).
  std::uintmax_t device() const { return device_; }
  std::uintmax_t inode() const { return inode_; }

  // A connection that ran SQL able to leave state behind for its next user
  // (temporary objects, pragmas, attached files) is closed instead of being
  // kept for reuse.
  void MarkNotReusable() { reusable_ = false; }
  bool Reusable() const;

  // Makes a kept connection look freshly opened to its next user: the busy
  // time-out, the last inserted rowid and the baseline of
  // OtherConnectionCommitted().
  void PrepareForReuse(int busy_timeout_ms);

  // Prepared statements are kept per connection, keyed by their SQL text:
  // the same few statements run on every request, and preparing one costs
  // more than running it. TakeStatement hands out a kept statement for `sql`
  // (removing it from the cache while in use) or prepares the first statement
  // of `sql`; ReturnStatement resets it, clears its bindings and keeps it,
  // finalizing the least recently used one when the cache is full.
  sqlite3_stmt* TakeStatement(std::string_view sql, std::string* key);
  void ReturnStatement(std::string key, sqlite3_stmt* stmt) noexcept;
  std::size_t CachedStatements() const { return cache_.size(); }
  static constexpr std::size_t kStatementCacheSize = 24;

 private:
  struct CachedStatement {
    std::string sql;
    sqlite3_stmt* stmt;
  };

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  int busy_timeout_ms_ = 0;
  std::uintmax_t device_ = 0;
  std::uintmax_t inode_ = 0;
  std::int64_t data_version_ = -1;
  bool reusable_ = true;
  std::vector<CachedStatement> cache_;  // least recently used first
};

// Connections are kept open between uses: opening a file costs creating its
// -wal and -shm files and parsing the schema again, and closing the last
// connection checkpoints and deletes them. AcquireConnection hands out a kept
// connection to `file` when one is idle and its file is still the one at the
// path (else it opens a new one, `*fresh` then true); the connection goes back
// to the pool when the last reference is dropped, unless it is in a
// transaction, lost its file or ran SQL that leaves state behind.
std::shared_ptr<Connection> AcquireConnection(const std::filesystem::path& file, int busy_timeout_ms,
                                              bool create = false, bool* fresh = nullptr);

// Turns off SQLite's process-wide memory statistics (one global mutex taken
// on every allocation, contended by every thread that runs SQL). Must run
// before SQLite is first used; later calls do nothing.
void ConfigureSqlite();

// A prepared statement of a connection, taken from and given back to the
// connection's statement cache.
class Statement {
 public:
  Statement(Connection& connection, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // Empty text (only comments or blanks) prepares to no statement.
  bool empty() const { return stmt_ == nullptr; }
  bool Step() { return connection_.Step(stmt_) == SQLITE_ROW; }

 private:
  Connection& connection_;
  std::string key_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_CONNECTION_H_
