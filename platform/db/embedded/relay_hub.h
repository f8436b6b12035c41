// The per-process side of the embedded relay. One RelayHub per system file
// and process polls the relay tables on its own thread, keeps the heartbeat
// of this process's active clients, purges old rows, and hands each new
// message to the inbox of every active client of this process.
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

  // Runs `f(store)` with exclusive use of the hub's connection.
  template <typename F>
  auto WithStore(F&& f) {
    std::lock_guard lock(store_mu_);
    return f(*store_);
  }

  // Starts delivering messages stored from now on to `inbox`.
  void Attach(const std::shared_ptr<RelayInbox>& inbox);
  void Detach(const std::shared_ptr<RelayInbox>& inbox);

 private:
  class StopSignal;
  RelayHub(std::string key, const std::filesystem::path& system_file);
  static void Run(std::weak_ptr<RelayHub> hub, std::shared_ptr<StopSignal> stop);
  void PollOnce();

  const std::string key_;  // the system file's path in the hub registry
  const std::filesystem::path file_;
  std::mutex store_mu_;
  std::unique_ptr<RelayStore> store_;

  std::mutex inboxes_mu_;
  std::vector<std::shared_ptr<RelayInbox>> inboxes_;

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
