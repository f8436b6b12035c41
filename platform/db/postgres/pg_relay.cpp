#include "platform/db/postgres/pg_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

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

// What the listening thread and the owner share; outlives either.
struct Shared {
  Shared() {
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  }
  ~Shared() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Ends the listening thread's wait at once: a request's client is
  // deactivated at the end of every request, which must not wait out a
  // poll interval.
  void Wake() {
    if (wake[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
  }

  int wake[2] = {-1, -1};  // a pipe: written by Wake(), polled by Listen()
  std::mutex mu;
  bool active = false;
  bool stop = false;
  std::deque<RelayMessage> queue;
  std::thread::id delivering;  // the thread running the event, if any
  std::mutex handler_mu;       // held while the event runs: one at a time
  RelayClient::Executor executor;
  RelayClient::ReceivedHandler handler;
  std::string own_guid;
  std::atomic<bool> promiscuous{false};
  // From the pool (pg_pool.h), like send_: a relay client per request
  // would otherwise cost two connection starts and password checks.
  std::shared_ptr<PgConnection> listen;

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

  void Arrived(RelayMessage m, const std::shared_ptr<Shared>& self) {
    if (!promiscuous && m.sender == own_guid) return;
    {
      std::lock_guard lock(mu);
      if (!active || !handler) return;
      queue.push_back(std::move(m));
    }
    if (executor) {
      executor([self] { self->DeliverOne(); });
    } else {
      DeliverOne();
    }
  }

  // The listening thread: waits on the connection's socket and turns each
  // notification into a message.
  static void Listen(std::shared_ptr<Shared> self) {
    PgConnection& c = *self->listen;
    for (;;) {
      {
        std::lock_guard lock(self->mu);
        if (self->stop) return;
      }
      pollfd fds[2] = {{PQsocket(c.handle()), POLLIN, 0}, {self->wake[0], POLLIN, 0}};
      if (fds[0].fd < 0) return;
      // Without a wake pipe the stop flag is looked at every 50 ms.
      ::poll(fds, self->wake[0] >= 0 ? 2 : 1, self->wake[0] >= 0 ? 1000 : 50);
      if (fds[1].revents != 0) continue;  // woken: the stop flag says why
      try {
        c.ConsumeInput();
        while (PGnotify* n = PQnotifies(c.handle())) {
          // A connection from the pool may also listen to the changed
          // tables of a database it served.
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
          if (ParsePayload(payload, m)) self->Arrived(std::move(m), self);
        }
      } catch (const std::exception&) {
        return;  // the connection is gone: nothing more arrives
      }
    }
  }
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
    if (shared_) shared_->promiscuous = promiscuous;
  }
  bool Promiscuous() const override { return promiscuous_; }

  void Activate(Executor executor, ReceivedHandler on_received) override {
    if (Active()) throw RelayError("The relay client is already active");
    auto shared = std::make_shared<Shared>();
    shared->executor = std::move(executor);
    shared->handler = std::move(on_received);
    shared->own_guid = guid_;
    shared->promiscuous = promiscuous_;
    try {
      Guarded([&] {
        send_ = AcquireConnection(target_);
        shared->listen = AcquireConnection(target_);
        // A kept connection is checked (and replaced when the server
        // dropped it) by its first statement.
        shared->listen->Run("SELECT 1");
        // Listening starts before the client is listed: no broadcast after
        // Activate() returns is missed.
        shared->listen->Exec(std::string("LISTEN ") + kRelayChannel);
        if (StaleRowsDue(target_))
          send_->Exec("DELETE FROM vlqz.relay_clients WHERE pid NOT IN (SELECT pid FROM pg_stat_activity)");
        send_->Run("INSERT INTO vlqz.relay_clients (guid, description, pid) VALUES ($1, $2, $3::integer)",
                   {Text(guid_), Text(description_), Text(std::to_string(PQbackendPID(shared->listen->handle())))});
      });
    } catch (const RelayError& e) {
      send_.reset();
      // The relay's tables are installed with the database, not on the fly.
      if (std::string_view(e.what()).find("vlqz.relay_clients") != std::string_view::npos)
        throw RelayError(std::string(e.what()) + " (install the relay with `vlqzctl pg-install --schema-only`)");
      throw;
    }
    shared->active = true;
    shared_ = shared;
    thread_ = std::thread(&Shared::Listen, shared);
  }

  void Deactivate() override {
    if (!shared_) return;
    std::shared_ptr<Shared> shared = std::move(shared_);
    bool inside_event = false;
    {
      std::lock_guard lock(shared->mu);
      shared->active = false;
      shared->stop = true;
      shared->queue.clear();
      inside_event = shared->delivering == std::this_thread::get_id();
      // Then the listening thread lets the connection go while it still
      // listens: not kept. Marked before the thread can see `stop`.
      if (inside_event) shared->listen->MarkNotReusable();
    }
    shared->Wake();
    if (inside_event) {
      // Called from the event: it finishes on its own; no further one starts.
      if (thread_.joinable()) thread_.detach();
    } else {
      { std::lock_guard wait_for_event(shared->handler_mu); }
      if (thread_.joinable()) thread_.join();
      // Back to the pool without the channel.
      try {
        shared->listen->Exec(std::string("UNLISTEN ") + kRelayChannel);
      } catch (const std::exception&) {
        shared->listen->MarkNotReusable();
      }
      shared->listen.reset();
    }
    try {
      if (send_ && !send_->Lost()) send_->Run("DELETE FROM vlqz.relay_clients WHERE guid = $1", {Text(guid_)});
    } catch (const std::exception&) {
      // The row of a lost connection is dropped by the next Activate().
    }
    send_.reset();
  }

  bool Active() const override { return shared_ != nullptr; }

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
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<RelayClient> OpenPgRelayClient(ConnectionTarget target) {
  return std::make_unique<PgRelayClient>(std::move(target));
}

}  // namespace vlqz::db::postgres
