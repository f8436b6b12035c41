// The listening side of the PostgreSQL engine's message relay (pg_relay.h),
// shared by the relay clients of this process: what a client and the
// listening thread share, the notification payload, the one listening
// connection per database and login with its thread, and the clients' rows
// in vlqz.relay_clients. For pg_relay.cpp.
#ifndef VLQZ_PLATFORM_DB_POSTGRES_PG_RELAY_LISTENER_H_
#define VLQZ_PLATFORM_DB_POSTGRES_PG_RELAY_LISTENER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/db/postgres/pg_connection.h"
#include "platform/db/relay.h"

namespace vlqz::db::postgres::relay {

// A broadcast's notification payload:
//   <sender GUID>|<message id>|<Base64 of the text>|<Base64 of the bytes>
std::string EncodePayload(const RelayMessage& m);
// False when `payload` is not of that form.
bool DecodePayload(std::string_view payload, RelayMessage& m);

// A client's row; $3 is the server process of its listening connection.
inline constexpr char kInsertClientSql[] =
    "INSERT INTO vlqz.relay_clients (guid, description, pid) VALUES ($1, $2, $3::integer) RETURNING seq";

// How long a client is active before the shared listener writes its row
// (the lag with which other processes see a client that has not sent).
inline constexpr std::chrono::milliseconds kListAfter{100};

// A text parameter whose type the server infers.
inline PgValue TextValue(std::string text) { return PgValue{false, std::move(text), 0, false}; }

// The "host:port/dbname" a target's relay lives in: clients of one
// database list each other whatever their logins.
inline std::string RelayScope(const ConnectionTarget& t) { return Describe(t); }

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
  void DeliverOne();
  // A message heard on the listening connection: queued for the event and
  // handed to the executor (or delivered here without one), unless the
  // client is inactive or the message is its own and it is not promiscuous.
  void Arrived(const RelayMessage& m, const std::shared_ptr<ClientState>& self);
};

// One client as RegisteredClients() lists it.
struct ListedClient {
  std::int64_t seq;     // the row's, or past every row while not written
  std::uint64_t order;  // activation order (this process's clients)
  RelayClientInfo info;
};

// The listening connection and thread of this process's relay clients on one
// database and login (pg_relay_listener.cpp).
class SharedListener;

// Adds `client` to the running listener of `target`, started when there is
// none (which checks that the relay's tables are there), and returns it.
// Throws DatabaseError when a new one cannot connect or listen.
std::shared_ptr<SharedListener> JoinListener(const ConnectionTarget& target,
                                             const std::shared_ptr<ClientState>& client);
// Takes `client` off the listener's list: it hears nothing more.
void LeaveListener(SharedListener& listener, const ClientState* client);
// The server process of the listening connection (rows of
// vlqz.relay_clients name it, so that they end with it).
int ListeningBackendPid(const SharedListener& listener);
// Removes the row of a client that was listed and is now deactivated, on
// the listener's thread: the caller does not wait for it.
void DropClientRow(SharedListener& listener, std::string guid);
// The active clients of this process on `scope` (every login's listener
// there), from memory: exact, current descriptions included; and the server
// processes of those listeners, whose rows they stand for.
void ListOwnClients(const std::string& scope, std::vector<ListedClient>& clients, std::vector<int>& pids);

}  // namespace vlqz::db::postgres::relay

#endif  // VLQZ_PLATFORM_DB_POSTGRES_PG_RELAY_LISTENER_H_
