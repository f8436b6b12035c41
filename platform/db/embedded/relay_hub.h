// The per-process side of the embedded relay. One RelayHub per system file
// and process polls the relay tables on its own thread, keeps the heartbeat
// of this process's active clients, purges old rows, and hands each new
// message to the inbox of every active client of this process.
//
// The hub also keeps the registry of this process's active clients in
// memory, so activating and deactivating a client (once per API request)
// never waits for the file. Their rows are written by a flush: one
// transaction with the rows of clients registered since the last flush and
// still active, description changes, and deletes for written clients that
// have since deactivated. The polling thread flushes on every tick; a
// broadcast flushes in its own transaction and RegisteredClients() before
// it reads, so both see this process exactly. A client activated and
// deactivated between two flushes never reaches the file.
//
// A RelayInbox is one active client's delivery queue: it keeps messages in
// arrival order and runs the client's received event on the client's
// executor, one message at a time.
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_RELAY_HUB_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_RELAY_HUB_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/embedded/relay_store.h"
#include "platform/db/relay.h"

namespace vlqz::db::embedded {

// How often the hub looks for new messages.
inline constexpr std::chrono::milliseconds kRelayPollInterval{20};
// How often the hub refreshes its clients' heartbeat.
inline constexpr std::chrono::milliseconds kRelayHeartbeatInterval{1000};
// A client whose heartbeat is older than this is no longer listed (its
// process ended without unregistering it).
inline constexpr std::chrono::milliseconds kRelayClientTimeout{10000};
// Messages older than this are deleted, and so are client rows older than it.
inline constexpr std::chrono::milliseconds kRelayRetention{60000};

// Wall-clock milliseconds: shared by every process on the machine.
std::int64_t RelayNowMs();

class RelayInbox : public std::enable_shared_from_this<RelayInbox> {
 public:
  RelayInbox(std::string guid, bool promiscuous, RelayClient::Executor executor,
             RelayClient::ReceivedHandler on_received);

  const std::string& guid() const { return guid_; }
  void SetPromiscuous(bool promiscuous) { promiscuous_ = promiscuous; }
  // Messages with this id or below were stored before activation: skipped.
  void SetFirstId(std::int64_t id) { first_id_ = id; }

  // Queues `message` when this client is to receive it, and schedules the
  // event on the executor unless a drain is already scheduled.
  void Offer(const StoredRelayMessage& message);
  // Stops delivery: drops queued messages and waits for a running event,
  // unless called from inside that event.
  void Close();

 private:
  void Drain();

  const std::string guid_;
  std::atomic<bool> promiscuous_;
  std::atomic<std::int64_t> first_id_{0};
  const RelayClient::Executor executor_;
  const RelayClient::ReceivedHandler on_received_;

  std::mutex mu_;
  std::condition_variable idle_;
  bool open_ = true;
  bool scheduled_ = false;
  bool running_ = false;
  std::thread::id running_thread_;
  std::deque<RelayMessage> queue_;
};

class RelayHub {
 public:
  // The hub of this process for `system_file`, created (with its thread) when
  // none is alive. Throws RelayError when the file cannot be opened.
  static std::shared_ptr<RelayHub> For(const std::filesystem::path& system_file);
  ~RelayHub();
  RelayHub(const RelayHub&) = delete;
  RelayHub& operator=(const RelayHub&) = delete;

  // Registers the client of `inbox` (its row is written by the next flush)
  // and starts delivering messages stored from now on to it. Throws
  // RelayError when the file cannot be read.
  void Attach(const std::shared_ptr<RelayInbox>& inbox, const std::string& description);
  // Stops delivery to `inbox` and unregisters its client: its row, when
  // written, is deleted by the next flush. Does not touch the file.
  void Detach(const std::shared_ptr<RelayInbox>& inbox);
  // Changes the description of an attached client; written by the next flush.
  void SetDescription(const std::shared_ptr<RelayInbox>& inbox, const std::string& description);

  // Stores a broadcast, flushing in the same transaction.
  void Broadcast(const RelayMessage& message);
  // Flushes, then lists the clients alive in the file, oldest registration
  // first.
  std::vector<RelayClientInfo> Clients();

 private:
  class StopSignal;
  // An attached client.
  struct Member {
    std::shared_ptr<RelayInbox> inbox;
    std::uint64_t registration;  // increases with every Attach: the order, and the identity
    std::int64_t pid;
    std::string description;
    std::uint64_t edits = 0;  // description changes so far
    bool written = false;     // its row is in the file
    std::uint64_t written_edits = 0;
  };
  // What a flush took from the members, to settle once it is written.
  struct Taken {
    std::uint64_t registration;
    std::uint64_t edits;
    bool added;
  };

  RelayHub(std::string key, const std::filesystem::path& system_file);
  static void Run(std::weak_ptr<RelayHub> hub, std::shared_ptr<StopSignal> stop);
  void PollOnce();
  // Runs `write(changes)` with the pending client changes (and the heartbeat
  // of written rows when `heartbeat`). When it returns the changes count as
  // written; when it throws they stay pending. Needs store_mu_.
  void Flush(bool heartbeat, const std::function<void(const RelayClientChanges&)>& write);
  std::vector<Member>::iterator FindMember(const std::shared_ptr<RelayInbox>& inbox);

  const std::string key_;  // the system file's path in the hub registry
  const std::filesystem::path file_;
  std::mutex store_mu_;  // taken before clients_mu_
  std::unique_ptr<RelayStore> store_;

  std::mutex clients_mu_;        // never held while the file is used
  std::vector<Member> members_;  // by registration
  std::uint64_t registrations_ = 0;
  // GUIDs of rows in the file whose clients have deactivated.
  std::vector<std::string> stale_rows_;

  // Used by the polling thread only.
  std::int64_t last_id_ = 0;
  std::int64_t next_heartbeat_ms_ = 0;
  std::int64_t next_purge_ms_ = 0;
  bool failing_ = false;

  std::shared_ptr<StopSignal> stop_;
  std::thread thread_;
};

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_RELAY_HUB_H_
