// The relay's tables in the embedded engine's system file: "relay_clients"
// (one row per active client, written by its process's hub, with a
// heartbeat) and "relay_messages" (the broadcasts, numbered by an
// ever-increasing id). Every process that uses the same aliases folder shares
// them; the id order is the order in which SQLite committed the broadcasts,
// so it is the arrival order for every reader.
//
// One RelayStore is one SQLite connection (WAL mode, busy time-out) and is
// not thread-safe: callers serialise access. Failures throw db::RelayError.
// Commits are not synced one by one (synchronous=NORMAL): in WAL mode that
// cannot corrupt the file, and a crash loses at most the last transient rows.
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_RELAY_STORE_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_RELAY_STORE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/relay.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vlqz::db::embedded {

// The engine's system file in the aliases folder (it also holds the server
// users); the relay keeps to its own tables in it.
inline constexpr char kRelayFileName[] = "_system.db";

struct StoredRelayMessage {
  std::int64_t id;
  std::int64_t created_ms;
  RelayMessage message;
};

struct RelayClientRow {
  std::string guid;
  std::string description;
  std::int64_t pid;
};

// Changes to the client rows of one process, written in one transaction in
// this order: removed rows are deleted, added rows inserted (in registration
// order, with the heartbeat of the write), descriptions set, and the
// heartbeat of alive rows refreshed.
struct RelayClientChanges {
  std::vector<std::string> removed;
  std::vector<RelayClientRow> added;
  std::vector<RelayClientInfo> described;
  std::vector<std::string> alive;

  bool empty() const { return removed.empty() && added.empty() && described.empty() && alive.empty(); }
};

class RelayStore {
 public:
  // Opens (and creates when missing) the system file `file` and the relay
  // tables in it.
  explicit RelayStore(const std::filesystem::path& file);
  ~RelayStore();
  RelayStore(const RelayStore&) = delete;
  RelayStore& operator=(const RelayStore&) = delete;

  // False when the file opened is no longer the one at `file` (removed or
  // replaced): the store must not be used for that path any more.
  bool StillAt(const std::filesystem::path& file) const;

  // Writes `changes` (heartbeats set to `now_ms`) in one transaction; does
  // nothing when they are empty. An added row replaces a row with the same
  // GUID and, being newer, is listed after every existing row.
  void WriteClients(const RelayClientChanges& changes, std::int64_t now_ms);
  // Adds one client row with the heartbeat `now_ms` (WriteClients).
  void RegisterClient(const std::string& guid, const std::string& description, std::int64_t pid, std::int64_t now_ms);
  // Sets the heartbeat of the given clients to `now_ms` in one transaction.
  void Heartbeat(const std::vector<std::string>& guids, std::int64_t now_ms);
  // Clients whose heartbeat is at or after `alive_since_ms`, oldest
  // registration first.
  std::vector<RelayClientInfo> Clients(std::int64_t alive_since_ms);

  // Stores a broadcast and writes `changes` in the same transaction (so a
  // sender registered in them is listed before its message can be read);
  // returns the message's id.
  std::int64_t AddMessage(const RelayMessage& message, std::int64_t now_ms, const RelayClientChanges& changes = {});
  // The id of the newest stored message, 0 when none was ever stored.
  std::int64_t LastMessageId();
  // Messages with an id above `after_id`, by increasing id.
  std::vector<StoredRelayMessage> MessagesAfter(std::int64_t after_id);

  // Deletes messages created before `messages_before_ms` and client rows
  // whose heartbeat is before `clients_before_ms`.
  void Purge(std::int64_t messages_before_ms, std::int64_t clients_before_ms);

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* last_id_ = nullptr;  // LastMessageId's, kept prepared
  std::uintmax_t device_ = 0;
  std::uintmax_t inode_ = 0;
};

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_RELAY_STORE_H_
