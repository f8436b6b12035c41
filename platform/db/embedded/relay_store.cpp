/*
 * Keeps a relay's client rows and messages in a SQLite file through one connection per store. The
 * constructor opens the file, creates the tables and remembers the file's identity for a later
 * check that the path still leads to it. Client changes and purges run in immediate transactions;
 * a new message shares one with the client changes that come along with it, or is a transaction by
 * itself when there are none. Reads return copies of the rows. The connection and its cached
 * statement carry no lock here, so callers must take turns, as the hub does with its store mutex.
 */
#include "platform/db/embedded/relay_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace vlqz::db::embedded {
namespace {

// How long a statement waits for another connection's lock before failing.
constexpr int kBusyTimeoutMs = 5000;

// Run at every open, hence IF NOT EXISTS. AUTOINCREMENT never gives out an id twice, so a reader's
// remembered last id stays valid after old rows are deleted. The index on created serves the
// delete in Purge.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS relay_clients ("
    " guid TEXT PRIMARY KEY NOT NULL,"
    " description TEXT NOT NULL,"
    " pid INTEGER NOT NULL,"
    " heartbeat INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS relay_messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " sender TEXT NOT NULL,"
    " message_id TEXT NOT NULL,"
    " text TEXT NOT NULL,"
    " bytes BLOB NOT NULL,"
    " created INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS relay_messages_created ON relay_messages (created);";

// The text comes from the connection's most recent error, so call this before any other call on
// the same connection replaces it.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw RelayError("Message relay: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared statement, finalized on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& BindText(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the bind, so the string may change or
    // die before the statement runs. Parameter indexes start at 1, column indexes at 0.
    Check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(int index, const std::string& value) {
    // data() is never null, so an empty value stays an empty blob, not NULL.
    Check(sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, "step");
  }
  void Run() {
    while (Step()) {
    }
    // Ends the statement so that it holds no lock and can run again; the bindings survive a reset.
    // When Step throws this is skipped, and the destructor finalizes the statement.
    sqlite3_reset(stmt_);
  }
  void Rebind() {
    // SQLite refuses to bind to a statement that is still mid-run, so the reset comes first.
    // Clearing keeps one row's values from leaking into the next.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Bytes(int column) const {
    // Asking for the blob before its size is the order SQLite prescribes. The pointer is null for
    // a zero-length value, which becomes an empty string; embedded zero bytes are kept.
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, sql);
}

// Runs `write` inside one immediate transaction (the write lock is taken, or
// waited for, up front, so the statement does not fail half-way on a busy
// file), rolled back when it throws.
template <typename F>
void InWriteTransaction(sqlite3* db, F&& write) {
  // Outside the try: when the lock cannot be had, no transaction is open and there is nothing to
  // roll back.
  Exec(db, "BEGIN IMMEDIATE");
  try {
    write();
    Exec(db, "COMMIT");
  } catch (...) {
    // Some errors make SQLite roll back by itself, and autocommit is then on again. A COMMIT that
    // fails on a busy file leaves the transaction open, so it is undone here too.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Writes `changes` inside the caller's transaction.
void ApplyClientChanges(sqlite3* db, const RelayClientChanges& changes, std::int64_t now_ms) {
  // Deletes go first: when a client left and another with the same GUID joined between two
  // flushes, the GUID is in both lists, and the reverse order would delete the new row.
  if (!changes.removed.empty()) {
    Statement remove(db, "DELETE FROM relay_clients WHERE guid = ?");
    for (const auto& guid : changes.removed) {
      remove.BindText(1, guid).Run();
      remove.Rebind();
    }
  }
  if (!changes.added.empty()) {
    // REPLACE deletes a row with the same GUID first, so the new row gets a
    // new rowid: listing by rowid is listing by registration.
    Statement insert(db,
                     "INSERT OR REPLACE INTO relay_clients (guid, description, pid, heartbeat) "
                     "VALUES (?, ?, ?, ?)");
    for (const auto& row : changes.added) {
      insert.BindText(1, row.guid).BindText(2, row.description).Bind(3, row.pid).Bind(4, now_ms).Run();
      insert.Rebind();
    }
  }
  if (!changes.described.empty()) {
    Statement update(db, "UPDATE relay_clients SET description = ? WHERE guid = ?");
    for (const auto& client : changes.described) {
      update.BindText(1, client.description).BindText(2, client.guid).Run();
      update.Rebind();
    }
  }
  if (!changes.alive.empty()) {
    Statement update(db, "UPDATE relay_clients SET heartbeat = ? WHERE guid = ?");
    for (const auto& guid : changes.alive) {
      update.Bind(1, now_ms).BindText(2, guid).Run();
      update.Rebind();
    }
  }
}

// Runs `sql` and retries while another process holds the file beyond the busy
// time-out (switching to WAL needs a moment of exclusive access).
void ExecRetrying(sqlite3* db, const char* sql) {
  // Makes up to 11 attempts with 10 pauses of 50 ms, on top of the busy time-out. Other errors
  // fail at once. The SQL must be harmless to repeat.
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt == 10) Fail(db, sql);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

RelayStore::RelayStore(const std::filesystem::path& file) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open can still hand back a handle that must be closed. The message is copied first
    // because its text belongs to that handle.
    sqlite3_close(db_);
    db_ = nullptr;
    throw RelayError("Message relay: cannot open " + file.string() + ": " + message);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    ExecRetrying(db_, "PRAGMA journal_mode=WAL");
    Exec(db_, "PRAGMA synchronous=NORMAL");
    ExecRetrying(db_, kSchema);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) Fail(db_, "the file went away");
    device_ = static_cast<std::uintmax_t>(st.st_dev);
    inode_ = static_cast<std::uintmax_t>(st.st_ino);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the connection is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

RelayStore::~RelayStore() {
  // Must precede the close: sqlite3_close refuses a connection that still has an unfinalized
  // statement. Finalizing null does nothing.
  sqlite3_finalize(last_id_);
  sqlite3_close(db_);
}

bool RelayStore::StillAt(const std::filesystem::path& file) const {
  struct stat st {};
  // A file deleted and created again under the same path has another inode; the open connection
  // keeps the old inode in use, so its number cannot be given to the new file.
  return ::stat(file.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_dev) == device_ &&
         static_cast<std::uintmax_t>(st.st_ino) == inode_;
}

void RelayStore::WriteClients(const RelayClientChanges& changes, std::int64_t now_ms) {
  // The hub polls every 20 ms, mostly with nothing to write; without this, each tick would take
  // the write lock.
  if (changes.empty()) return;
  InWriteTransaction(db_, [&] { ApplyClientChanges(db_, changes, now_ms); });
}

void RelayStore::RegisterClient(const std::string& guid, const std::string& description, std::int64_t pid,
                                std::int64_t now_ms) {
  RelayClientChanges changes;
  changes.added.push_back({guid, description, pid});
  WriteClients(changes, now_ms);
}

void RelayStore::Heartbeat(const std::vector<std::string>& guids, std::int64_t now_ms) {
  RelayClientChanges changes;
  changes.alive = guids;
  WriteClients(changes, now_ms);
}

std::vector<RelayClientInfo> RelayStore::Clients(std::int64_t alive_since_ms) {
  // The limit is inclusive: with 40000 passed in, a heartbeat of 40000 is listed and one of 39999
  // is not.
  Statement query(db_, "SELECT guid, description FROM relay_clients WHERE heartbeat >= ? ORDER BY rowid");
  query.Bind(1, alive_since_ms);
  std::vector<RelayClientInfo> clients;
  while (query.Step()) clients.push_back({query.Bytes(0), query.Bytes(1)});
  return clients;
}

std::int64_t RelayStore::AddMessage(const RelayMessage& message, std::int64_t now_ms,
                                    const RelayClientChanges& changes) {
  // Prepared and bound before the transaction begins, so a failure here leaves nothing to undo and
  // the write lock is held for less time.
  Statement insert(db_,
                   "INSERT INTO relay_messages (sender, message_id, text, bytes, created) "
                   "VALUES (?, ?, ?, ?, ?)");
  insert.BindText(1, message.sender)
      .BindText(2, message.message_id)
      .BindText(3, message.text)
      .BindBlob(4, message.bytes)
      .Bind(5, now_ms);
  if (changes.empty()) {
    insert.Run();  // one statement: its own transaction
  } else {
    InWriteTransaction(db_, [&] {
      // Either both the client rows and the message are committed or neither is, which lets the
      // hub keep the changes pending when this throws.
      ApplyClientChanges(db_, changes, now_ms);
      insert.Run();
    });
  }
  // This is the connection's latest insert into whichever table, so the message has to be inserted
  // after the client rows.
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t RelayStore::LastMessageId() {
  // Asked at every client activation (each API request has one): the
  // statement is prepared once. The AUTOINCREMENT counter survives purges,
  // unlike max(id).
  if (last_id_ == nullptr && sqlite3_prepare_v3(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'relay_messages'",
                                                -1, SQLITE_PREPARE_PERSISTENT, &last_id_, nullptr) != SQLITE_OK) {
    Fail(db_, "prepare");
  }
  int rc = sqlite3_step(last_id_);
  // The counter has no row until the first message is stored; 0 is below every id, as they start
  // at 1. The value is read before the reset, which discards the row.
  std::int64_t id = rc == SQLITE_ROW ? sqlite3_column_int64(last_id_, 0) : 0;
  sqlite3_reset(last_id_);  // ends the read at once
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db_, "step");
  return id;
}

std::vector<StoredRelayMessage> RelayStore::MessagesAfter(std::int64_t after_id) {
  Statement query(db_,
                  "SELECT id, created, sender, message_id, text, bytes FROM relay_messages "
                  "WHERE id > ? ORDER BY id");
  // The bound is exclusive and ids ascend, so the last result's id is the next call's argument:
  // after 7, rows 7, 8 and 9 yield 8 and 9, and the caller goes on from 9.
  query.Bind(1, after_id);
  std::vector<StoredRelayMessage> messages;
  while (query.Step()) {
    messages.push_back(
        {query.Int(0), query.Int(1), RelayMessage{query.Bytes(2), query.Bytes(3), query.Bytes(4), query.Bytes(5)}});
  }
  return messages;
}

// Both limits are exclusive: with 40000, a row stamped 39999 is deleted and one stamped 40000
// stays. One transaction covers both deletes.
void RelayStore::Purge(std::int64_t messages_before_ms, std::int64_t clients_before_ms) {
  Statement messages(db_, "DELETE FROM relay_messages WHERE created < ?");
  Statement clients(db_, "DELETE FROM relay_clients WHERE heartbeat < ?");
  messages.Bind(1, messages_before_ms);
  clients.Bind(1, clients_before_ms);
  InWriteTransaction(db_, [&] {
    messages.Run();
    clients.Run();
  });
}

}  // namespace vlqz::db::embedded
