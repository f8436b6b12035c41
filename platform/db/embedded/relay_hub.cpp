#include "platform/db/embedded/relay_hub.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "platform/log/log.h"

namespace vlqz::db::embedded {
namespace {

constexpr std::int64_t kPurgeIntervalMs = 5000;

std::int64_t Ms(std::chrono::milliseconds d) { return d.count(); }

// The connection of a hub that ended, per system file, handed to the next hub
// of that file: a process whose relay clients come and go (one per API
// request) then opens the file once instead of once per client.
class SpareStores {
 public:
  static SpareStores& Instance() {
    static SpareStores* spares = new SpareStores;  // used during static destruction too
    return *spares;
  }

  // The spare store of `key` when its file is still the one at `file`.
  std::unique_ptr<RelayStore> Take(const std::string& key, const std::filesystem::path& file) {
    std::unique_ptr<RelayStore> store;
    {
      std::lock_guard lock(mu_);
      AbandonAfterFork();
      auto it = stores_.find(key);
      if (it == stores_.end()) return nullptr;
      store = std::move(it->second);
      stores_.erase(it);
    }
    if (!store->StillAt(file)) store.reset();
    return store;
  }

  void Put(const std::string& key, std::unique_ptr<RelayStore> store) {
    std::unique_ptr<RelayStore> dropped;  // closed after unlocking
    std::lock_guard lock(mu_);
    AbandonAfterFork();
    if (stores_.size() >= kMaxSpares && !stores_.contains(key)) {
      dropped = std::move(store);
      return;
    }
    dropped = std::exchange(stores_[key], std::move(store));
  }

 private:
  static constexpr std::size_t kMaxSpares = 4;

  SpareStores() {
    ::pthread_atfork(nullptr, nullptr, [] { Instance().forked_ = true; });
  }

  // A forked child must not use or close its parent's connections.
  void AbandonAfterFork() {
    if (!forked_) return;
    for (auto& [key, store] : stores_) static_cast<void>(store.release());
    stores_.clear();
    forked_ = false;
  }

  std::mutex mu_;
  std::map<std::string, std::unique_ptr<RelayStore>> stores_;
  bool forked_ = false;
};

}  // namespace

std::int64_t RelayNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------- RelayInbox

RelayInbox::RelayInbox(std::string guid, bool promiscuous, RelayClient::Executor executor,
                       RelayClient::ReceivedHandler on_received)
    : guid_(std::move(guid)),
      promiscuous_(promiscuous),
      executor_(executor ? std::move(executor) : [](std::function<void()> task) { task(); }),
      on_received_(std::move(on_received)) {}

void RelayInbox::Offer(const StoredRelayMessage& stored) {
  if (!on_received_ || stored.id <= first_id_) return;
  if (!promiscuous_ && stored.message.sender == guid_) return;
  {
    std::lock_guard lock(mu_);
    if (!open_) return;
    queue_.push_back(stored.message);
    if (scheduled_) return;
    scheduled_ = true;
  }
  try {
    executor_([self = shared_from_this()] { self->Drain(); });
  } catch (const std::exception& e) {
    // The owner's executor refused the task (its thread is shutting down):
    // the next message tries again.
    std::lock_guard lock(mu_);
    scheduled_ = false;
    log::Warning("Message relay: executor failed", e.what());
  }
}

void RelayInbox::Drain() {
  std::unique_lock lock(mu_);
  while (open_ && !queue_.empty()) {
    RelayMessage message = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    running_thread_ = std::this_thread::get_id();
    lock.unlock();
    try {
      on_received_(message);
    } catch (const std::exception& e) {
      log::Warning("Message relay: received event failed", e.what());
    } catch (...) {
      log::Warning("Message relay: received event failed", "unknown error");
    }
    lock.lock();
    running_ = false;
    idle_.notify_all();
  }
  scheduled_ = false;
}

void RelayInbox::Close() {
  std::unique_lock lock(mu_);
  open_ = false;
  queue_.clear();
  idle_.wait(lock, [&] { return !running_ || running_thread_ == std::this_thread::get_id(); });
}

// ----------------------------------------------------------------- RelayHub

class RelayHub::StopSignal {
 public:
  // True when stopped, else after `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return stopped_; });
  }
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

std::shared_ptr<RelayHub> RelayHub::For(const std::filesystem::path& system_file) {
  static std::mutex registry_mu;
  static std::map<std::string, std::weak_ptr<RelayHub>> registry;
  // The same hubs by the absolute path the callers gave: every request asks
  // with the same path, and resolving it costs a system call per component.
  static std::map<std::string, std::weak_ptr<RelayHub>> by_given_path;

  const bool absolute = system_file.is_absolute();
  if (absolute) {
    std::lock_guard lock(registry_mu);
    if (auto it = by_given_path.find(system_file.native()); it != by_given_path.end()) {
      if (auto hub = it->second.lock()) return hub;
    }
  }

  std::error_code ec;
  std::string key = std::filesystem::weakly_canonical(system_file, ec).string();
  if (ec) key = std::filesystem::absolute(system_file).lexically_normal().string();

  std::lock_guard lock(registry_mu);
  auto hub = registry[key].lock();
  if (!hub) {
    hub.reset(new RelayHub(key, system_file));
    hub->thread_ = std::thread(&RelayHub::Run, std::weak_ptr<RelayHub>(hub), hub->stop_);
    registry[key] = hub;
  }
  if (absolute) by_given_path[system_file.native()] = hub;
  return hub;
}

RelayHub::RelayHub(std::string key, const std::filesystem::path& system_file)
    : key_(std::move(key)), file_(system_file), stop_(std::make_shared<StopSignal>()) {
  store_ = SpareStores::Instance().Take(key_, file_);
  if (!store_) store_ = std::make_unique<RelayStore>(system_file);
  last_id_ = store_->LastMessageId();
}

RelayHub::~RelayHub() {
  stop_->Stop();
  if (!thread_.joinable()) return;
  // The last reference can be dropped by a received event running on the
  // polling thread itself; that thread then ends on its own.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
  // The polling thread is done with the store either way (on its own thread
  // this runs after its last poll). Every client is gone: the flush deletes
  // the rows of those deactivated since the last one, so none of this
  // process's rows is left behind.
  try {
    std::lock_guard lock(store_mu_);
    Flush(false, [&](const RelayClientChanges& changes) { store_->WriteClients(changes, RelayNowMs()); });
  } catch (const std::exception& e) {
    log::Warning("Message relay: removing client rows failed", e.what());
  }
  SpareStores::Instance().Put(key_, std::move(store_));
}

void RelayHub::Run(std::weak_ptr<RelayHub> weak, std::shared_ptr<StopSignal> stop) {
  while (!stop->WaitFor(kRelayPollInterval)) {
    std::shared_ptr<RelayHub> hub = weak.lock();
    if (!hub) return;
    hub->PollOnce();
  }
}

void RelayHub::Attach(const std::shared_ptr<RelayInbox>& inbox, const std::string& description) {
  // Read under the store lock: every message the poller has not read yet has
  // a higher id, and every message it has read has this id or a lower one.
  // The inbox joins the members under the same lock, so a poll sees either
  // both or neither.
  std::lock_guard store_lock(store_mu_);
  inbox->SetFirstId(store_->LastMessageId());
  std::lock_guard lock(clients_mu_);
  members_.push_back({inbox, ++registrations_, ::getpid(), description});
}

void RelayHub::Detach(const std::shared_ptr<RelayInbox>& inbox) {
  std::lock_guard lock(clients_mu_);
  auto member = FindMember(inbox);
  if (member == members_.end()) return;
  // A row being written right now is not marked written yet: the flush
  // writing it finds the member gone and queues the delete itself.
  if (member->written) stale_rows_.push_back(inbox->guid());
  members_.erase(member);
}

void RelayHub::SetDescription(const std::shared_ptr<RelayInbox>& inbox, const std::string& description) {
  std::lock_guard lock(clients_mu_);
  auto member = FindMember(inbox);
  if (member == members_.end()) return;
  member->description = description;
  ++member->edits;
}

void RelayHub::Broadcast(const RelayMessage& message) {
  std::lock_guard lock(store_mu_);
  Flush(false, [&](const RelayClientChanges& changes) { store_->AddMessage(message, RelayNowMs(), changes); });
}

std::vector<RelayClientInfo> RelayHub::Clients() {
  std::lock_guard lock(store_mu_);
  std::int64_t now = RelayNowMs();
  Flush(false, [&](const RelayClientChanges& changes) { store_->WriteClients(changes, now); });
  return store_->Clients(now - Ms(kRelayClientTimeout));
}

std::vector<RelayHub::Member>::iterator RelayHub::FindMember(const std::shared_ptr<RelayInbox>& inbox) {
  return std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.inbox == inbox; });
}

void RelayHub::Flush(bool heartbeat, const std::function<void(const RelayClientChanges&)>& write) {
  RelayClientChanges changes;
  std::vector<Taken> taken;
  {
    std::lock_guard lock(clients_mu_);
    changes.removed.swap(stale_rows_);
    for (const auto& member : members_) {
      const std::string& guid = member.inbox->guid();
      if (!member.written) {
        changes.added.push_back({guid, member.description, member.pid});
        taken.push_back({member.registration, member.edits, true});
        continue;
      }
      if (member.written_edits != member.edits) {
        changes.described.push_back({guid, member.description});
        taken.push_back({member.registration, member.edits, false});
      }
      if (heartbeat) changes.alive.push_back(guid);
    }
  }
  try {
    write(changes);
  } catch (...) {
    // Pending again; deletes queued meanwhile stay after these.
    std::lock_guard lock(clients_mu_);
    stale_rows_.insert(stale_rows_.begin(), changes.removed.begin(), changes.removed.end());
    throw;
  }
  std::lock_guard lock(clients_mu_);
  std::size_t added = 0;
  for (const auto& t : taken) {
    const std::string* guid = t.added ? &changes.added[added++].guid : nullptr;
    auto member = std::lower_bound(members_.begin(), members_.end(), t.registration,
                                   [](const Member& m, std::uint64_t r) { return m.registration < r; });
    if (member == members_.end() || member->registration != t.registration) {
      // Deactivated while its row was being added: that row is stale now.
      // (One only described was written before, and Detach queued its delete.)
      if (guid) stale_rows_.push_back(*guid);
      continue;
    }
    member->written = true;
    member->written_edits = t.edits;
  }
}

void RelayHub::PollOnce() {
  std::vector<std::shared_ptr<RelayInbox>> inboxes;
  std::vector<StoredRelayMessage> messages;
  try {
    std::lock_guard lock(store_mu_);
    {
      // Taken under the store lock: see Attach().
      std::lock_guard clients_lock(clients_mu_);
      for (const auto& member : members_) inboxes.push_back(member.inbox);
    }
    messages = store_->MessagesAfter(last_id_);
    std::int64_t now = RelayNowMs();
    const bool heartbeat = now >= next_heartbeat_ms_;
    Flush(heartbeat, [&](const RelayClientChanges& changes) { store_->WriteClients(changes, now); });
    if (heartbeat) next_heartbeat_ms_ = now + Ms(kRelayHeartbeatInterval);
    if (now >= next_purge_ms_) {
      store_->Purge(now - Ms(kRelayRetention), now - Ms(kRelayRetention));
      next_purge_ms_ = now + kPurgeIntervalMs;
    }
    if (failing_) log::Send("Message relay: polling resumed", "");
    failing_ = false;
  } catch (const std::exception& e) {
    // Busy or unreadable file: messages read so far are delivered, the rest
    // are read again on the next tick, and unwritten client changes are
    // written by the next flush.
    if (!failing_) log::Warning("Message relay: polling failed", e.what());
    failing_ = true;
  }
  if (messages.empty()) return;
  last_id_ = messages.back().id;
  for (const auto& message : messages)
    for (const auto& inbox : inboxes) inbox->Offer(message);
}

}  // namespace vlqz::db::embedded
