#include "platform/db/embedded/connection.h"

#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/db/database_error.h"

namespace vlqz::db::embedded {
namespace {

bool IsLostFile(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return true;
    default: return false;
  }
}

bool IsBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// Idle connections kept for reuse, most recently returned last: enough for
// every request of a busy service to find one (a request holds one or two
// at a time). Reads go through the memory map, so an idle connection holds
// little memory of its own.
constexpr std::size_t kIdlePerFile = 48;
constexpr std::size_t kIdleTotal = 96;

class ConnectionPool {
 public:
  static ConnectionPool& Instance() {
    // Never destroyed: connections may be returned during static destruction.
    static ConnectionPool* pool = new ConnectionPool;
    return *pool;
  }

  // An idle connection to the file at `file` whose identity is (dev, ino);
  // drops idle connections to a file no longer at that path.
  std::unique_ptr<Connection> Take(const std::filesystem::path& file, bool exists, std::uintmax_t dev,
                                   std::uintmax_t ino) {
    std::deque<std::unique_ptr<Connection>> stale;  // closed after unlocking
    std::unique_ptr<Connection> found;
    std::lock_guard lock(mu_);
    AbandonAfterFork();
    // Paths compare as text here: path's own comparison walks components.
    for (auto it = idle_.end(); it != idle_.begin();) {
      --it;
      if ((*it)->file().native() != file.native()) continue;
      if (!found && exists && (*it)->device() == dev && (*it)->inode() == ino) {
        found = std::move(*it);
      } else if (!exists || (*it)->device() != dev || (*it)->inode() != ino) {
        stale.push_back(std::move(*it));
      } else {
        continue;
      }
      it = idle_.erase(it);
    }
    return found;
  }

  void Put(std::unique_ptr<Connection> c) {
    std::unique_ptr<Connection> evicted;  // closed after unlocking
    std::lock_guard lock(mu_);
    AbandonAfterFork();
    std::size_t same = 0;
    for (const auto& idle : idle_) same += idle->file().native() == c->file().native();
    if (same >= kIdlePerFile) {
      evicted = std::move(c);
      return;
    }
    idle_.push_back(std::move(c));
    if (idle_.size() > kIdleTotal) {
      evicted = std::move(idle_.front());
      idle_.pop_front();
    }
  }

 private:
  ConnectionPool() {
    ::pthread_atfork(nullptr, nullptr, [] { Instance().forked_ = true; });
  }

  // A child process must not use (or close) connections its parent opened:
  // SQLite's locks belong to the process that took them.
  void AbandonAfterFork() {
    if (!forked_) return;
    for (auto& c : idle_) static_cast<void>(c.release());
    idle_.clear();
    forked_ = false;
  }

  std::mutex mu_;
  std::deque<std::unique_ptr<Connection>> idle_;
  bool forked_ = false;
};

}  // namespace

void ConfigureSqlite() {
  static const bool configured = [] {
    // SQLITE_MISUSE when SQLite was already initialised: harmless.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  static_cast<void>(configured);
}

Connection::Connection(const std::filesystem::path& file, int busy_timeout_ms, bool create) : file_(file) {
  ConfigureSqlite();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if (IsLostFile(rc)) throw LostConnectionError();
    throw DatabaseError(kGeneralError, message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  SetBusyTimeout(busy_timeout_ms);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    sqlite3_close_v2(db_);
    throw LostConnectionError();
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  try {
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    // Reads map the file instead of copying each page through read().
    Exec("PRAGMA mmap_size=268435456");
    OtherConnectionCommitted();  // the baseline for the first change query
  } catch (...) {
    sqlite3_close_v2(db_);
    throw;
  }
}

Connection::~Connection() {
  for (auto& cached : cache_) sqlite3_finalize(cached.stmt);
  sqlite3_close_v2(db_);
}

sqlite3_stmt* Connection::TakeStatement(std::string_view sql, std::string* key) {
  for (auto it = cache_.rbegin(); it != cache_.rend(); ++it) {
    if (it->sql != sql) continue;
    sqlite3_stmt* stmt = it->stmt;
    *key = std::move(it->sql);
    cache_.erase(std::next(it).base());
    return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
  if (stmt != nullptr) key->assign(sql);
  return stmt;
}

void Connection::ReturnStatement(std::string key, sqlite3_stmt* stmt) noexcept {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (!reusable_) {
    sqlite3_finalize(stmt);
    return;
  }
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql == key) {  // the same text was in use twice at once
      sqlite3_finalize(stmt);
      return;
    }
  }
  if (cache_.size() >= kStatementCacheSize) {
    sqlite3_finalize(cache_.front().stmt);
    cache_.erase(cache_.begin());
  }
  try {
    cache_.push_back({std::move(key), stmt});
  } catch (...) {
    sqlite3_finalize(stmt);
  }
}

void Connection::SetBusyTimeout(int ms) {
  busy_timeout_ms_ = ms < 0 ? 0 : ms;
  sqlite3_busy_timeout(db_, busy_timeout_ms_);
}

void Connection::Check() const {
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0 || static_cast<std::uintmax_t>(st.st_dev) != device_ ||
      static_cast<std::uintmax_t>(st.st_ino) != inode_) {
    throw LostConnectionError();
  }
}

void Connection::Fail(int rc) const {
  if (IsLostFile(rc)) throw LostConnectionError();
  throw DatabaseError(kGeneralError, sqlite3_errmsg(db_));
}

void Connection::Exec(std::string_view sql) {
  std::string_view rest = sql;
  while (!rest.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &raw, &tail);
    if (rc != SQLITE_OK) Fail(rc);
    rest.remove_prefix(static_cast<std::size_t>(tail - rest.data()));
    if (raw == nullptr) continue;
    struct Finalizer {
      sqlite3_stmt* s;
      ~Finalizer() { sqlite3_finalize(s); }
    } finalizer{raw};
    while (Step(raw) == SQLITE_ROW) {
    }
  }
}

void Connection::ExecCached(std::string_view sql) {
  Statement stmt(*this, sql);
  if (stmt.empty()) return;
  while (stmt.Step()) {
  }
}

int Connection::Step(sqlite3_stmt* stmt) {
  // SQLite's busy handler covers most waits; a few cases (a stale WAL
  // snapshot, a lock upgrade inside a transaction) return busy at once, so
  // the statement is retried until the time-out has passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
    if (IsBusy(rc) && sqlite3_get_autocommit(db_) && std::chrono::steady_clock::now() < deadline) {
      sqlite3_reset(stmt);
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(20)) pause *= 2;
      continue;
    }
    sqlite3_reset(stmt);
    Fail(rc);
  }
}

bool Connection::Reusable() const {
  if (!reusable_ || !sqlite3_get_autocommit(db_)) return false;
  // Every statement still prepared must be a kept (reset) one: anything else
  // is in use by somebody who no longer holds the connection.
  std::size_t prepared = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s)) ++prepared;
  return prepared == cache_.size();
}

void Connection::PrepareForReuse(int busy_timeout_ms) {
  SetBusyTimeout(busy_timeout_ms);
  sqlite3_set_last_insert_rowid(db_, 0);
  data_version_ = -1;
  OtherConnectionCommitted();
}

std::shared_ptr<Connection> AcquireConnection(const std::filesystem::path& file, int busy_timeout_ms, bool create,
                                              bool* fresh) {
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  std::unique_ptr<Connection> c = ConnectionPool::Instance().Take(file, exists, static_cast<std::uintmax_t>(st.st_dev),
                                                                  static_cast<std::uintmax_t>(st.st_ino));
  if (c) {
    try {
      c->PrepareForReuse(busy_timeout_ms);
    } catch (...) {
      c.reset();
    }
  }
  if (fresh) *fresh = c == nullptr;
  if (!c) c = std::make_unique<Connection>(file, busy_timeout_ms, create);
  return std::shared_ptr<Connection>(c.release(), [](Connection* raw) {
    std::unique_ptr<Connection> owned(raw);
    if (owned->Reusable()) ConnectionPool::Instance().Put(std::move(owned));
  });
}

bool Connection::OtherConnectionCommitted() {
  Statement stmt(*this, "PRAGMA data_version");
  std::int64_t version = stmt.Step() ? sqlite3_column_int64(stmt.get(), 0) : 0;
  bool changed = data_version_ >= 0 && version != data_version_;
  data_version_ = version;
  return changed;
}

Statement::Statement(Connection& connection, std::string_view sql)
    : connection_(connection), stmt_(connection.TakeStatement(sql, &key_)) {}

Statement::~Statement() {
  if (stmt_ != nullptr) connection_.ReturnStatement(std::move(key_), stmt_);
}

}  // namespace vlqz::db::embedded
