// The message relay client of a database engine: short messages broadcast to
// every active relay client of the same engine, in this process and in other
// processes (the desktop application, `vlqzctl relay send`).
//
// A message carries the sender's client GUID (filled in by the relay), a
// message id (a braced GUID naming the message type), a text and raw bytes
// (any values, zeros included). Every active client that receives a message
// gets it in the same order: the order in which the engine accepted the
// broadcasts.
//
// Delivery rules:
//  - A client receives the broadcasts accepted after it was activated.
//  - Promiscuous (SetPromiscuous(true)): the client receives every broadcast,
//    its own included. Not promiscuous (the default): it receives every
//    broadcast except the ones it sent itself. Broadcasts of another client
//    of the same process are received in both modes.
//  - The received event runs on the executor given to Activate(), one message
//    at a time and in arrival order, even when the executor itself would run
//    tasks in parallel. An empty executor runs the event on the relay's own
//    thread. The event must not block for long: messages queue behind it.
//  - After Deactivate() returns no event of this client runs or starts
//    (Deactivate() called from inside the event returns at once; the event
//    then finishes and no further event starts).
//
// Each engine provides a factory; clients are used from one owner thread at a
// time, except that the received event runs where the executor puts it.
#ifndef VLQZ_PLATFORM_DB_RELAY_H_
#define VLQZ_PLATFORM_DB_RELAY_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/db/database_error.h"

namespace vlqz::db {

// A failure of the relay: its storage or transport cannot be reached, or the
// client is used in the wrong state.
class RelayError : public DatabaseError {
 public:
  explicit RelayError(const std::string& message) : DatabaseError(kGeneralError, message) {}
};

struct RelayMessage {
  std::string sender;      // the sending client's GUID, braced
  std::string message_id;  // braced GUID
  std::string text;
  std::string bytes;  // raw bytes
};

// One registered (active) client as every process sees it.
struct RelayClientInfo {
  std::string guid;  // braced
  std::string description;
};

class RelayClient {
 public:
  // Runs a task on the owner's thread (for example the listener's strand).
  using Executor = std::function<void(std::function<void()>)>;
  using ReceivedHandler = std::function<void(const RelayMessage&)>;

  virtual ~RelayClient() = default;

  // This client's GUID, braced upper case; fixed for the client's lifetime.
  virtual std::string Guid() const = 0;

  // The description other clients see in RegisteredClients(). May be changed
  // while active.
  virtual void SetDescription(std::string description) = 0;
  virtual std::string Description() const = 0;

  // See the delivery rules above. May be changed while active.
  virtual void SetPromiscuous(bool promiscuous) = 0;
  virtual bool Promiscuous() const = 0;

  // Registers the client and starts delivery. `on_received` may be empty: the
  // client then only broadcasts. Throws RelayError when the relay cannot be
  // reached or the client is already active.
  virtual void Activate(Executor executor, ReceivedHandler on_received) = 0;
  // Unregisters the client and stops delivery; queued messages are dropped.
  // Does nothing when inactive.
  virtual void Deactivate() = 0;
  virtual bool Active() const = 0;

  // Sends a message to every active client of the engine. Throws RelayError
  // when the client is not active or the message cannot be stored.
  virtual void Broadcast(const std::string& message_id, const std::string& text, const std::string& bytes) = 0;

  // The active clients of the engine (every process), this one included when
  // active, in the order they registered. The clients of the calling process
  // are listed exactly: each active one, with its current description, just
  // after it is activated. Those of other processes may be seen with a short
  // lag (the embedded engine: one relay poll, 20 ms; PostgreSQL: about
  // 100 ms for a client that has not sent): a client just activated
  // there may be missing, one just deactivated still listed, a description
  // change not yet seen, and clients of two processes activated within that
  // lag may be listed in either order. A client that has broadcast is listed
  // everywhere, while active, once its broadcast can be received.
  virtual std::vector<RelayClientInfo> RegisteredClients() const = 0;
};

}  // namespace vlqz::db

#endif  // VLQZ_PLATFORM_DB_RELAY_H_
