#include "platform/db/postgres/pg_relay.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/guid.h"
#include "platform/db/postgres/pg_pool.h"
#include "platform/db/postgres/pg_relay_listener.h"

namespace vlqz::db::postgres {
namespace {

using relay::TextValue;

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
      Send().Run("UPDATE vlqz.relay_clients SET description = $2 WHERE guid = $1",
                 {TextValue(guid_), TextValue(description_)});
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
    auto state = std::make_shared<relay::ClientState>();
    state->executor = std::move(executor);
    state->handler = std::move(on_received);
    state->own_guid = guid_;
    state->promiscuous = promiscuous_;
    state->description = description_;
    state->activated = std::chrono::steady_clock::now();
    state->order = ++activations;
    std::shared_ptr<relay::SharedListener> listener;
    try {
      // Listening starts before Activate() returns: no broadcast after it
      // is missed.
      Guarded([&] { listener = relay::JoinListener(target_, state); });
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
    std::shared_ptr<relay::ClientState> state = std::move(state_);
    std::shared_ptr<relay::SharedListener> listener = std::move(listener_);
    relay::LeaveListener(*listener, state.get());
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
    if (listed) relay::DropClientRow(*listener, guid_);
    send_.reset();
  }

  bool Active() const override { return state_ != nullptr; }

  void Broadcast(const std::string& message_id, const std::string& text, const std::string& bytes) override {
    if (!Active()) throw RelayError("The relay client is not active");
    std::string payload = relay::EncodePayload(RelayMessage{guid_, message_id, text, bytes});
    Guarded([&] {
      PgConnection& c = Send();
      if (payload.size() > kRelayInlineLimit) {
        c.Exec("DELETE FROM vlqz.relay_payloads WHERE stored < now() - interval '5 minutes'");
        Result r = c.Run("INSERT INTO vlqz.relay_payloads (payload) VALUES ($1) RETURNING id", {TextValue(payload)});
        payload = std::string("@") + PQgetvalue(r.get(), 0, 0);
      }
      std::lock_guard row(state_->row_mu);
      if (state_->listed) {
        c.Run("SELECT pg_notify($1, $2)", {TextValue(kRelayChannel), TextValue(payload)});
        return;
      }
      // The sender's row is committed with its notification, so whoever
      // hears the message finds the sender listed.
      Result r = c.Run(
          std::string("WITH r AS (") + relay::kInsertClientSql + ") SELECT (SELECT seq FROM r), pg_notify($4, $5)",
          {TextValue(guid_), TextValue(state_->description),
           TextValue(std::to_string(relay::ListeningBackendPid(*listener_))), TextValue(kRelayChannel),
           TextValue(payload)});
      state_->seq = std::atoll(PQgetvalue(r.get(), 0, 0));
      state_->listed = true;
    });
  }

  // Other processes' clients from their rows; this process's from memory.
  std::vector<RelayClientInfo> RegisteredClients() const override {
    std::vector<relay::ListedClient> clients;
    std::vector<int> own_pids;
    relay::ListOwnClients(relay::RelayScope(target_), clients, own_pids);
    Guarded([&] {
      std::shared_ptr<PgConnection> own = send_ ? send_ : AcquireConnection(target_);
      Result r = own->Run(
          "SELECT seq, guid, description, pid FROM vlqz.relay_clients"
          " WHERE pid IN (SELECT pid FROM pg_stat_activity) ORDER BY seq",
          {}, PgConnection::Effect::kNone);
      for (int row = 0; row < PQntuples(r.get()); ++row) {
        const int pid = std::atoi(PQgetvalue(r.get(), row, 3));
        if (std::find(own_pids.begin(), own_pids.end(), pid) != own_pids.end()) continue;
        clients.push_back(
            {std::atoll(PQgetvalue(r.get(), row, 0)), 0, {PQgetvalue(r.get(), row, 1), PQgetvalue(r.get(), row, 2)}});
      }
    });
    std::stable_sort(clients.begin(), clients.end(), [](const relay::ListedClient& a, const relay::ListedClient& b) {
      return a.seq != b.seq ? a.seq < b.seq : a.order < b.order;
    });
    std::vector<RelayClientInfo> out;
    out.reserve(clients.size());
    for (relay::ListedClient& c : clients) out.push_back(std::move(c.info));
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
  std::shared_ptr<relay::ClientState> state_;
  std::shared_ptr<relay::SharedListener> listener_;
};

}  // namespace

std::unique_ptr<RelayClient> OpenPgRelayClient(ConnectionTarget target) {
  return std::make_unique<PgRelayClient>(std::move(target));
}

}  // namespace vlqz::db::postgres
