#include "platform/db/postgres/pg_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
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

  // The client's row in vlqz.relay_clients: written when the client first
  // broadcasts, or by the shared listener once the client has been active
  // for kListAfter, whichever comes first; so a client that lives for one
  // short request and sends nothing costs no write.
  std::mutex row_mu;        // held while the row is written or changed
  std::string description;  // under row_mu
  bool retired = false;     // deactivated (under row_mu)
  bool listed = false;      // its row is written (under row_mu)
  std::int64_t seq = 0;     // the row's place in the list once listed
  std::chrono::steady_clock::time_point activated;
  std::uint64_t order = 0;  // activation order in this process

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

// How long a client is active before the shared listener writes its row
// (the lag with which other processes see a client that has not sent).
constexpr std::chrono::milliseconds kListAfter{100};

constexpr char kInsertClientSql[] =
    "INSERT INTO vlqz.relay_clients (guid, description, pid) VALUES ($1, $2, $3::integer) RETURNING seq";

PgValue Text(std::string text) { return PgValue{false, std::move(text), 0, false}; }

// The "host:port/dbname" a target's relay lives in: clients of one
// database list each other whatever their logins.
std::string RelayScope(const ConnectionTarget& t) { return Describe(t); }

// One client as RegisteredClients() lists it.
struct ListedClient {
  std::int64_t seq;     // the row's, or past every row while not written
  std::uint64_t order;  // activation order (this process's clients)
  RelayClientInfo info;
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
          if (ParsePayload(payload, m)) Deliver(m);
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
    for (const std::string& guid : dropped) c.Run("DELETE FROM vlqz.relay_clients WHERE guid = $1", {Text(guid)});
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
      Result r =
          c.Run(kInsertClientSql, {Text(client->own_guid), Text(client->description), Text(std::to_string(pid_))});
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
    if (!state_) return;
    std::lock_guard row(state_->row_mu);
    state_->description = description_;
    if (!state_->listed) return;
    Guarded([&] {
      Send().Run("UPDATE vlqz.relay_clients SET description = $2 WHERE guid = $1", {Text(guid_), Text(description_)});
    });
  }
  std::string Description() const override { return description_; }

  void SetPromiscuous(bool promiscuous) override {
    promiscuous_ = promiscuous;
    if (state_) state_->promiscuous = promiscuous;
  }
  bool Promiscuous() const override { return promiscuous_; }

  // Joins the shared listener (which starts when there is none); the row is
  // written later (ClientState), so an activation on a running listener
  // costs no statement.
  void Activate(Executor executor, ReceivedHandler on_received) override {
    if (Active()) throw RelayError("The relay client is already active");
    static std::atomic<std::uint64_t> activations{0};
    auto state = std::make_shared<ClientState>();
    state->executor = std::move(executor);
    state->handler = std::move(on_received);
    state->own_guid = guid_;
    state->promiscuous = promiscuous_;
    state->description = description_;
    state->activated = std::chrono::steady_clock::now();
    state->order = ++activations;
    std::shared_ptr<SharedListener> listener;
    try {
      // Listening starts before Activate() returns: no broadcast after it
      // is missed.
      Guarded([&] { listener = SharedListener::Join(target_, state); });
    } catch (const RelayError& e) {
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
    bool listed = false;
    {
      std::lock_guard row(state->row_mu);
      state->retired = true;  // no row is written for it from here on
      listed = state->listed;
    }
    // The row of a client whose listener has ended is no longer listed (its
    // process is gone) and is swept later.
    if (listed) listener->DropRow(guid_);
    send_.reset();
  }

  bool Active() const override { return state_ != nullptr; }

  void Broadcast(const std::string& message_id, const std::string& text, const std::string& bytes) override {
    if (!Active()) throw RelayError("The relay client is not active");
    std::string payload = Payload(RelayMessage{guid_, message_id, text, bytes});
    Guarded([&] {
      PgConnection& c = Send();
      if (payload.size() > kRelayInlineLimit) {
        c.Exec("DELETE FROM vlqz.relay_payloads WHERE stored < now() - interval '5 minutes'");
        Result r = c.Run("INSERT INTO vlqz.relay_payloads (payload) VALUES ($1) RETURNING id", {Text(payload)});
        payload = std::string("@") + PQgetvalue(r.get(), 0, 0);
      }
      std::lock_guard row(state_->row_mu);
      if (state_->listed) {
        c.Run("SELECT pg_notify($1, $2)", {Text(kRelayChannel), Text(payload)});
        return;
      }
      // The sender's row is committed with its notification, so whoever
      // hears the message finds the sender listed.
      Result r =
          c.Run(std::string("WITH r AS (") + kInsertClientSql + ") SELECT (SELECT seq FROM r), pg_notify($4, $5)",
                {Text(guid_), Text(state_->description), Text(std::to_string(listener_->BackendPid())),
                 Text(kRelayChannel), Text(payload)});
      state_->seq = std::atoll(PQgetvalue(r.get(), 0, 0));
      state_->listed = true;
    });
  }

  // Other processes' clients from their rows; this process's from memory.
  std::vector<RelayClientInfo> RegisteredClients() const override {
    std::vector<ListedClient> clients;
    std::vector<int> own_pids;
    SharedListener::OwnClients(RelayScope(target_), clients, own_pids);
    Guarded([&] {
      std::shared_ptr<PgConnection> own = send_ ? send_ : AcquireConnection(target_);
      Result r = own->Run(
          "SELECT seq, guid, description, pid FROM vlqz.relay_clients"
          " WHERE pid IN (SELECT pid FROM pg_stat_activity) ORDER BY seq");
      for (int row = 0; row < PQntuples(r.get()); ++row) {
        const int pid = std::atoi(PQgetvalue(r.get(), row, 3));
        if (std::find(own_pids.begin(), own_pids.end(), pid) != own_pids.end()) continue;
        clients.push_back(
            {std::atoll(PQgetvalue(r.get(), row, 0)), 0, {PQgetvalue(r.get(), row, 1), PQgetvalue(r.get(), row, 2)}});
      }
    });
    std::stable_sort(clients.begin(), clients.end(), [](const ListedClient& a, const ListedClient& b) {
      return a.seq != b.seq ? a.seq < b.seq : a.order < b.order;
    });
    std::vector<RelayClientInfo> out;
    out.reserve(clients.size());
    for (ListedClient& c : clients) out.push_back(std::move(c.info));
    return out;
  }

 private:
  // The connection broadcasts go out on: from the pool, kept while the
  // client is active.
  PgConnection& Send() {
    if (!send_) send_ = AcquireConnection(target_);
    return *send_;
  }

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
