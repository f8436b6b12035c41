#include "platform/db/postgres/pg_relay_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/base64.h"
#include "platform/db/postgres/pg_pool.h"
#include "platform/db/postgres/pg_relay.h"

namespace vlqz::db::postgres::relay {

void ClientState::DeliverOne() {
  std::unique_lock handler_lock(handler_mu);
  RelayMessage m;
  {
    std::lock_guard lock(mu);
    if (!active || queue.empty()) return;
    m = std::move(queue.front());
    queue.pop_front();
    delivering = std::this_thread::get_id();
  }
  try {
    if (handler) handler(m);
  } catch (...) {
    // The event's failure is its own; delivery goes on.
  }
  std::lock_guard lock(mu);
  delivering = std::thread::id();
}

void ClientState::Arrived(const RelayMessage& m, const std::shared_ptr<ClientState>& self) {
  if (!promiscuous && m.sender == own_guid) return;
  {
    std::lock_guard lock(mu);
    if (!active || !handler) return;
    queue.push_back(m);
  }
  if (executor) {
    executor([self] { self->DeliverOne(); });
  } else {
    DeliverOne();
  }
}

std::string EncodePayload(const RelayMessage& m) {
  return m.sender + "|" + m.message_id + "|" + Base64(m.text) + "|" + Base64(m.bytes);
}

bool DecodePayload(std::string_view payload, RelayMessage& m) {
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    const std::size_t bar = payload.find('|');
    if (bar == std::string_view::npos) return false;
    parts[i] = payload.substr(0, bar);
    payload.remove_prefix(bar + 1);
  }
  parts[3] = payload;
  m.sender.assign(parts[0]);
  m.message_id.assign(parts[1]);
  std::optional<std::string> text = DecodeBase64(parts[2]);
  std::optional<std::string> bytes = DecodeBase64(parts[3]);
  if (!text || !bytes) return false;
  m.text = std::move(*text);
  m.bytes = std::move(*bytes);
  return true;
}

namespace {

// Whether this process should remove the rows of ended clients of the
// target's database now: at most once a minute, since every request
// activates a client and the rows are never listed anyway.
bool StaleRowsDue(const ConnectionTarget& target) {
  static std::mutex mu;
  static auto* last = new std::unordered_map<std::string, std::chrono::steady_clock::time_point>;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  auto [it, fresh] = last->try_emplace(target.host + '\n' + std::to_string(target.port) + '\n' + target.dbname, now);
  if (!fresh && now - it->second < std::chrono::minutes(1)) return false;
  it->second = now;
  return true;
}

}  // namespace

// The listening side of every relay client of this process on one database
// and login: one connection that LISTENs and one thread that reads it, so
// that a relay client per request costs neither a LISTEN nor a thread. It
// runs until its connection is lost, it has served no client for
// kPoolIdleLimit, or the process exits; the next activation after that
// starts a new one.
class SharedListener {
 public:
  // Adds `client` to the running listener of `target`, started when there
  // is none, and returns that listener. Throws DatabaseError when a new one
  // cannot connect or listen.
  static std::shared_ptr<SharedListener> Join(const ConnectionTarget& target,
                                              const std::shared_ptr<ClientState>& client) {
    Registry& registry = Registry::Instance();
    const std::string key = PoolKey(target);
    std::shared_ptr<SharedListener> fresh;
    for (;;) {
      {
        std::lock_guard lock(registry.mu);
        registry.AbandonAfterFork();
        auto it = registry.running.find(key);
        if (it != registry.running.end() && it->second->Add(client)) return it->second;
        if (fresh) {
          // Started while no other activation started one: it is the one.
          fresh->Add(client);
          {
            // Under the listener's lock: the thread's own end reads thread_.
            std::lock_guard listener_lock(fresh->mu_);
            fresh->thread_ = std::thread(&SharedListener::Listen, fresh);
          }
          registry.running.insert_or_assign(key, fresh);
          return fresh;
        }
      }
      // Connects without the registry's lock: a slow or unreachable server
      // holds up only activations that need it.
      fresh = std::shared_ptr<SharedListener>(new SharedListener(key, target));
    }
  }

  ~SharedListener() {
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  SharedListener(const SharedListener&) = delete;
  SharedListener& operator=(const SharedListener&) = delete;

  // The server process of the listening connection (rows of
  // vlqz.relay_clients name it, so that they end with it).
  int BackendPid() const { return pid_; }

  // The clients of this process on `scope` (every login's listener there),
  // from memory: exact, current descriptions included; and the server
  // processes of those listeners, whose rows they replace.
  static void OwnClients(const std::string& scope, std::vector<ListedClient>& clients, std::vector<int>& pids) {
    Registry& registry = Registry::Instance();
    std::vector<std::shared_ptr<ClientState>> states;
    {
      std::lock_guard lock(registry.mu);
      for (auto& [key, listener] : registry.running) {
        if (listener->scope_ != scope) continue;
        pids.push_back(listener->pid_);
        std::lock_guard listener_lock(listener->mu_);
        states.insert(states.end(), listener->clients_.begin(), listener->clients_.end());
      }
    }
    for (const auto& state : states) {
      std::lock_guard row(state->row_mu);
      if (state->retired) continue;
      clients.push_back({state->listed ? state->seq : INT64_MAX, state->order, {state->own_guid, state->description}});
    }
  }

  // Removes the row of a client that was listed and is now deactivated, on
  // the listener's thread: the owner does not wait for it.
  void DropRow(std::string guid) {
    {
      std::lock_guard lock(mu_);
      dropped_rows_.push_back(std::move(guid));
    }
    Wake();
  }

  // False when the listener has ended (its connection lost, or idle).
  bool Add(const std::shared_ptr<ClientState>& client) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (ended_) return false;
      clients_.push_back(client);
      added_ = true;
      // A thread in its long wait would write the new client's row late.
      wake = std::exchange(long_wait_, false);
    }
    if (wake) Wake();
    return true;
  }
  void Remove(const ClientState* client) {
    std::lock_guard lock(mu_);
    std::erase_if(clients_, [&](const std::shared_ptr<ClientState>& c) { return c.get() == client; });
    last_used_ = std::chrono::steady_clock::now();
  }

 private:
  // The running listeners by pool key. Never destroyed: the listeners'
  // threads are stopped and joined at exit (StopAll), before the statics
  // they use go.
  struct Registry {
    static Registry& Instance() {
      static Registry* registry = [] {
        auto* r = new Registry;
        ::pthread_atfork(nullptr, nullptr, [] { Instance().forked = true; });
        std::atexit([] { Instance().StopAll(); });
        return r;
      }();
      return *registry;
    }

    void StopAll() {
      std::vector<std::shared_ptr<SharedListener>> all;
      {
        std::lock_guard lock(mu);
        if (forked) return;  // a child: the threads are the parent's
        for (auto& [key, listener] : running) all.push_back(listener);
        running.clear();
      }
      for (auto& listener : all) listener->Stop();
    }

    // A child process neither uses nor closes its parent's connections and
    // has none of its threads: their listeners are left as they are.
    void AbandonAfterFork() {
      if (!forked) return;
      for (auto& [key, listener] : running) static_cast<void>(new std::shared_ptr<SharedListener>(std::move(listener)));
      running.clear();
      forked = false;
    }

    std::mutex mu;
    std::unordered_map<std::string, std::shared_ptr<SharedListener>> running;
    bool forked = false;
  };

  SharedListener(std::string key, const ConnectionTarget& target)
      : key_(std::move(key)), scope_(RelayScope(target)), target_(target) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    // Not from the pool: this connection keeps its LISTEN for its lifetime
    // and is closed, not kept, when the listener ends.
    connection_ = std::make_unique<PgConnection>(target);
    // The relay's table is looked for now: a database without it fails the
    // activation, as writing a client's row would.
    connection_->Exec("SELECT FROM vlqz.relay_clients LIMIT 0");
    connection_->Exec(std::string("LISTEN ") + kRelayChannel);
    pid_ = PQbackendPID(connection_->handle());
  }

  void Wake() {
    if (wake_[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }

  // Ends the thread and waits for it (at exit).
  void Stop() {
    std::thread thread;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      thread = std::move(thread_);
    }
    Wake();
    if (thread.joinable()) thread.join();
  }

  // Whether the thread should end now: stopped, or idle too long (then it
  // leaves the registry first, so no activation finds it ending).
  bool Leaving() {
    {
      std::lock_guard lock(mu_);
      if (stop_) return true;
      if (!clients_.empty() || std::chrono::steady_clock::now() - last_used_ < kPoolIdleLimit) return false;
    }
    Registry& registry = Registry::Instance();
    std::lock_guard registry_lock(registry.mu);
    std::lock_guard lock(mu_);
    if (!clients_.empty()) return false;  // an activation came first
    ended_ = true;                        // no activation joins it from here on
    if (auto it = registry.running.find(key_); it != registry.running.end() && it->second.get() == this)
      registry.running.erase(it);
    return true;
  }

  // The thread: waits on the connection's socket and hands each
  // notification to every client.
  static void Listen(std::shared_ptr<SharedListener> self) {
    self->Run();
    std::lock_guard lock(self->mu_);
    self->ended_ = true;
    self->clients_.clear();
    // A thread that ends on its own is not joined: it detaches, and the
    // listener goes with its last reference. Stop() took the thread first
    // when it is the one ending it.
    if (self->thread_.joinable()) self->thread_.detach();
  }

  void Run() {
    PgConnection& c = *connection_;
    bool waiting_rows = false;
    while (!Leaving()) {
      pollfd fds[2] = {{PQsocket(c.handle()), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (fds[0].fd < 0) return;
      // Without a wake pipe the stop flag is looked at every 50 ms; while a
      // client waits for its row, at its lag.
      int timeout = 50;
      if (wake_[0] >= 0) {
        std::lock_guard lock(mu_);
        // A client added since WriteRows() looked waits for its row too.
        timeout = waiting_rows || added_ ? static_cast<int>(kListAfter.count()) : 1000;
        long_wait_ = timeout == 1000;
      }
      ::poll(fds, wake_[0] >= 0 ? 2 : 1, timeout);
      {
        std::lock_guard lock(mu_);
        long_wait_ = false;
      }
      if (fds[1].revents != 0) {
        char drained[64];
        while (::read(wake_[0], drained, sizeof drained) > 0) {
        }
      }
      try {
        waiting_rows = WriteRows();
        c.ConsumeInput();
        while (PGnotify* n = PQnotifies(c.handle())) {
          const bool relay = std::string_view(n->relname) == kRelayChannel;
          std::string payload = n->extra;
          PQfreemem(n);
          if (!relay) continue;
          if (!payload.empty() && payload[0] == '@') {
            Result r = c.Run("SELECT payload FROM vlqz.relay_payloads WHERE id = $1::bigint",
                             {PgValue{false, payload.substr(1), 0, false}});
            if (PQntuples(r.get()) != 1) continue;
            payload = PQgetvalue(r.get(), 0, 0);
          }
          RelayMessage m;
          if (DecodePayload(payload, m)) Deliver(m);
        }
      } catch (const std::exception&) {
        return;  // the connection is gone: nothing more arrives
      }
    }
  }

  // Writes what the clients' rows need: removes those of deactivated
  // clients, adds those of clients active for kListAfter, and removes rows
  // of ended processes (once a minute per database). True while a client
  // waits for its row.
  bool WriteRows() {
    PgConnection& c = *connection_;
    std::vector<std::string> dropped;
    std::vector<std::shared_ptr<ClientState>> clients;
    {
      std::lock_guard lock(mu_);
      dropped.swap(dropped_rows_);
      clients = clients_;
      added_ = false;
    }
    for (const std::string& guid : dropped) c.Run("DELETE FROM vlqz.relay_clients WHERE guid = $1", {TextValue(guid)});
    if (StaleRowsDue(target_))
      c.Exec("DELETE FROM vlqz.relay_clients WHERE pid NOT IN (SELECT pid FROM pg_stat_activity)");
    bool waiting = false;
    const auto due = std::chrono::steady_clock::now() - kListAfter;
    for (const auto& client : clients) {
      std::lock_guard row(client->row_mu);
      if (client->retired || client->listed) continue;
      if (client->activated > due) {
        waiting = true;
        continue;
      }
      Result r = c.Run(kInsertClientSql,
                       {TextValue(client->own_guid), TextValue(client->description), TextValue(std::to_string(pid_))});
      client->seq = std::atoll(PQgetvalue(r.get(), 0, 0));
      client->listed = true;
    }
    return waiting;
  }

  void Deliver(const RelayMessage& m) {
    std::vector<std::shared_ptr<ClientState>> clients;
    {
      std::lock_guard lock(mu_);
      clients = clients_;
    }
    for (const auto& client : clients) client->Arrived(m, client);
  }

  const std::string key_;
  const std::string scope_;  // RelayScope of the target
  const ConnectionTarget target_;
  int wake_[2] = {-1, -1};  // a pipe: written by Stop() and DropRow(), polled by Run()
  std::unique_ptr<PgConnection> connection_;
  int pid_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ClientState>> clients_;
  std::vector<std::string> dropped_rows_;  // GUIDs whose rows are to go
  std::chrono::steady_clock::time_point last_used_ = std::chrono::steady_clock::now();
  bool stop_ = false;
  bool ended_ = false;
  bool long_wait_ = false;  // the thread waits up to a second
  bool added_ = false;      // a client joined since WriteRows() looked
};

std::shared_ptr<SharedListener> JoinListener(const ConnectionTarget& target,
                                             const std::shared_ptr<ClientState>& client) {
  return SharedListener::Join(target, client);
}
void LeaveListener(SharedListener& listener, const ClientState* client) { listener.Remove(client); }
int ListeningBackendPid(const SharedListener& listener) { return listener.BackendPid(); }
void DropClientRow(SharedListener& listener, std::string guid) { listener.DropRow(std::move(guid)); }
void ListOwnClients(const std::string& scope, std::vector<ListedClient>& clients, std::vector<int>& pids) {
  SharedListener::OwnClients(scope, clients, pids);
}

}  // namespace vlqz::db::postgres::relay
