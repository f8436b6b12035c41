#include "platform/db/postgres/pg_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/guid.h"
#include "platform/db/postgres/pg_pool.h"

namespace vlqz::db::postgres {
namespace {

std::string ToBase64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

bool FromBase64(std::string_view text, std::string& out) {
  out.assign(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(length);
  return true;
}

std::string Payload(const RelayMessage& m) {
  return m.sender + "|" + m.message_id + "|" + ToBase64(m.text) + "|" + ToBase64(m.bytes);
}

bool ParsePayload(std::string_view payload, RelayMessage& m) {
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
  return FromBase64(parts[2], m.text) && FromBase64(parts[3], m.bytes);
}

// One client's side of delivery: what its owner and the listening thread
// share; outlives either.
struct ClientState {
  std::mutex mu;
  bool active = false;
  std::deque<RelayMessage> queue;
  std::thread::id delivering;  // the thread running the event, if any
  std::mutex handler_mu;       // held while the event runs: one at a time
  RelayClient::Executor executor;
  RelayClient::ReceivedHandler handler;
  std::string own_guid;
  std::atomic<bool> promiscuous{false};

  // Runs the event for the oldest queued message, unless deactivated.
  void DeliverOne() {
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

  void Arrived(const RelayMessage& m, const std::shared_ptr<ClientState>& self) {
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
};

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

  // False when the listener has ended (its connection lost, or idle).
  bool Add(const std::shared_ptr<ClientState>& client) {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    clients_.push_back(client);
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

  SharedListener(std::string key, const ConnectionTarget& target) : key_(std::move(key)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    // Not from the pool: this connection keeps its LISTEN for its lifetime
    // and is closed, not kept, when the listener ends.
    connection_ = std::make_unique<PgConnection>(target);
    connection_->Exec(std::string("LISTEN ") + kRelayChannel);
    pid_ = PQbackendPID(connection_->handle());
  }

  // Ends the thread and waits for it (at exit).
  void Stop() {
    std::thread thread;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      thread = std::move(thread_);
    }
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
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
    ended_ = true;  // no activation joins it from here on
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
    while (!Leaving()) {
      pollfd fds[2] = {{PQsocket(c.handle()), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (fds[0].fd < 0) return;
      // Without a wake pipe the stop flag is looked at every 50 ms.
      ::poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? 1000 : 50);
      if (fds[1].revents != 0) continue;  // woken: the stop flag says why
      try {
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
          if (ParsePayload(payload, m)) Deliver(m);
        }
      } catch (const std::exception&) {
        return;  // the connection is gone: nothing more arrives
      }
    }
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
  int wake_[2] = {-1, -1};  // a pipe: written by Stop(), polled by Run()
  std::unique_ptr<PgConnection> connection_;
  int pid_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ClientState>> clients_;
  std::chrono::steady_clock::time_point last_used_ = std::chrono::steady_clock::now();
  bool stop_ = false;
  bool ended_ = false;
};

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

class PgRelayClient : public RelayClient {
 public:
  explicit PgRelayClient(ConnectionTarget target) : target_(std::move(target)), guid_(NewGuid()) {
    if (sodium_init() < 0) throw RelayError("The relay cannot start its encoder");
  }
  ~PgRelayClient() override {
    try {
      Deactivate();
    } catch (...) {
    }
  }

  std::string Guid() const override { return guid_; }

  void SetDescription(std::string description) override {
    description_ = std::move(description);
    if (!Active()) return;
    Guarded([&] {
      send_->Run("UPDATE vlqz.relay_clients SET description = $2 WHERE guid = $1", {Text(guid_), Text(description_)});
    });
  }
  std::string Description() const override { return description_; }

  void SetPromiscuous(bool promiscuous) override {
    promiscuous_ = promiscuous;
    if (state_) state_->promiscuous = promiscuous;
  }
  bool Promiscuous() const override { return promiscuous_; }

  void Activate(Executor executor, ReceivedHandler on_received) override {
    if (Active()) throw RelayError("The relay client is already active");
    auto state = std::make_shared<ClientState>();
    state->executor = std::move(executor);
    state->handler = std::move(on_received);
    state->own_guid = guid_;
    state->promiscuous = promiscuous_;
    std::shared_ptr<SharedListener> listener;
    try {
      Guarded([&] {
        send_ = AcquireConnection(target_);
        // Listening starts before the client is listed: no broadcast after
        // Activate() returns is missed.
        listener = SharedListener::Join(target_, state);
        if (StaleRowsDue(target_))
          send_->Exec("DELETE FROM vlqz.relay_clients WHERE pid NOT IN (SELECT pid FROM pg_stat_activity)");
        send_->Run("INSERT INTO vlqz.relay_clients (guid, description, pid) VALUES ($1, $2, $3::integer)",
                   {Text(guid_), Text(description_), Text(std::to_string(listener->BackendPid()))});
      });
    } catch (const RelayError& e) {
      if (listener) listener->Remove(state.get());
      send_.reset();
      // The relay's tables are installed with the database, not on the fly.
      if (std::string_view(e.what()).find("vlqz.relay_clients") != std::string_view::npos)
        throw RelayError(std::string(e.what()) + " (install the relay with `vlqzctl pg-install --schema-only`)");
      throw;
    }
    {
      std::lock_guard lock(state->mu);
      state->active = true;
    }
    state_ = std::move(state);
    listener_ = std::move(listener);
  }

  void Deactivate() override {
    if (!state_) return;
    std::shared_ptr<ClientState> state = std::move(state_);
    std::shared_ptr<SharedListener> listener = std::move(listener_);
    listener->Remove(state.get());
    bool inside_event = false;
    {
      std::lock_guard lock(state->mu);
      state->active = false;
      state->queue.clear();
      inside_event = state->delivering == std::this_thread::get_id();
    }
    // From inside the event, the event finishes on its own and no further
    // one starts; elsewhere, a running event is waited for.
    if (!inside_event) {
      std::lock_guard wait_for_event(state->handler_mu);
    }
    try {
      if (send_ && !send_->Lost()) send_->Run("DELETE FROM vlqz.relay_clients WHERE guid = $1", {Text(guid_)});
    } catch (const std::exception&) {
      // The row of a lost connection is dropped by a later Activate().
    }
    send_.reset();
  }

  bool Active() const override { return state_ != nullptr; }

  void Broadcast(const std::string& message_id, const std::string& text, const std::string& bytes) override {
    if (!Active()) throw RelayError("The relay client is not active");
    std::string payload = Payload(RelayMessage{guid_, message_id, text, bytes});
    Guarded([&] {
      if (payload.size() > kRelayInlineLimit) {
        send_->Exec("DELETE FROM vlqz.relay_payloads WHERE stored < now() - interval '5 minutes'");
        Result r = send_->Run("INSERT INTO vlqz.relay_payloads (payload) VALUES ($1) RETURNING id", {Text(payload)});
        payload = std::string("@") + PQgetvalue(r.get(), 0, 0);
      }
      send_->Run("SELECT pg_notify($1, $2)", {Text(kRelayChannel), Text(payload)});
    });
  }

  std::vector<RelayClientInfo> RegisteredClients() const override {
    std::vector<RelayClientInfo> out;
    Guarded([&] {
      std::unique_ptr<PgConnection> own;
      PgConnection* c = send_.get();
      if (!c) {
        own = std::make_unique<PgConnection>(target_);
        c = own.get();
      }
      Result r = c->Run(
          "SELECT guid, description FROM vlqz.relay_clients"
          " WHERE pid IN (SELECT pid FROM pg_stat_activity) ORDER BY seq");
      for (int row = 0; row < PQntuples(r.get()); ++row)
        out.push_back({PQgetvalue(r.get(), row, 0), PQgetvalue(r.get(), row, 1)});
    });
    return out;
  }

 private:
  static PgValue Text(std::string text) { return PgValue{false, std::move(text), 0, false}; }

  // Runs `f`, reporting any database failure as a RelayError.
  template <typename F>
  void Guarded(F&& f) const {
    try {
      f();
    } catch (const RelayError&) {
      throw;
    } catch (const DatabaseError& e) {
      throw RelayError("Message relay on " + Describe(target_) + ": " + e.what());
    }
  }

  ConnectionTarget target_;
  std::string guid_;
  std::string description_;
  bool promiscuous_ = false;
  std::shared_ptr<PgConnection> send_;
  std::shared_ptr<ClientState> state_;
  std::shared_ptr<SharedListener> listener_;
};

}  // namespace

std::unique_ptr<RelayClient> OpenPgRelayClient(ConnectionTarget target) {
  return std::make_unique<PgRelayClient>(std::move(target));
}

}  // namespace vlqz::db::postgres
