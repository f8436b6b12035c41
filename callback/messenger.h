// Messenger: short messages between this service and the desktop
// application through the database engine's relay (platform/db/relay.h).
//
// A message carries a message id (braced GUID: the stored query's callback
// GUID when sent, a web hook's API key when received), a compact JSON object
// as text, and the record id as 4 big-endian bytes (record_id.h).
//
//   callback::Messenger messenger(session, database);
//   messenger.SetMessageType(callback_guid);
//   messenger.SetRecordID(record_id);
//   messenger.Broadcast();                      // text "{}" unless AddData
//
// The relay client is promiscuous and described as "<pid>-<yyyymmddhhnnsszzz>",
// which lets a receiver tell messages of its own process (MyMessage) from
// messages of other processes. Received messages run the handler on the
// executor given at construction, one at a time, in arrival order; errors of
// decoding or of the handler are logged and dropped.
#ifndef VLQZ_CALLBACK_MESSENGER_H_
#define VLQZ_CALLBACK_MESSENGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/guid.h"
#include "callback/received_data.h"
#include "callback/record_id.h"
#include "data/dataset.h"
#include "platform/db/engine.h"
#include "platform/db/relay.h"

namespace vlqz::callback {

using ReceivedHandler = std::function<void(ReceivedData& received)>;

class Messenger {
 public:
  // Builds and activates the relay client on `session`. `database` is the
  // connection the messenger serves (not owned; may be null, then received
  // messages are not decoded). `executor` runs the receipt (empty: the
  // relay's own thread). Throws vlqz::Error("Messaging Session not assigned")
  // without a session, and the relay's error when activation fails.
  Messenger(db::Session* session, db::Database* database, db::RelayClient::Executor executor = {});
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // Pairs of the next broadcast, in order; a name added twice occurs twice.
  void AddData(std::string_view name, std::string_view value);
  void AddData(std::string_view name, const char* value) { AddData(name, std::string_view(value)); }
  void AddData(std::string_view name, std::int64_t value);
  void AddData(std::string_view name, int value) { AddData(name, static_cast<std::int64_t>(value)); }
  void AddData(std::string_view name, bool value);
  // "structure" (field-structure array), then "dataset" (row array).
  void AddData(data::DataSet& dataset);
  // Forgets every pair.
  void Clear();
  // The compact text of the outgoing object.
  std::string AsString() const;

  void SetMessageType(std::string guid) { FMessageType = std::move(guid); }
  void SetRecordID(std::int32_t id) { FRecordID = id; }
  // Sends message type, text and record id to every relay client. Keeps
  // pairs, message type and record id for the next broadcast.
  void Broadcast();

  // The owner's handler; it may be set or replaced at any time.
  void SetOnCallBackReceived(ReceivedHandler handler);

  // Replaces the connection received messages are decoded for (null: they
  // are ignored). Call it from the thread the receipt runs on.
  void SetDatabase(db::Database* database) { FDatabase = database; }

  db::RelayClient& relay_client() { return *FMessageRelayClient; }

  // "<pid>-<yyyymmddhhnnsszzz>" for the current process and local time.
  static std::string MakeDescription();
  // True when a registered client whose description starts with this
  // process id and a "-" has the GUID `sender`.
  static bool IsOwnMessage(const std::vector<db::RelayClientInfo>& clients, std::string_view sender);

 private:
  void Received(const db::RelayMessage& message);

  db::Database* FDatabase;
  db::Session* FSession;
  // Outgoing pairs as (escaped name + colon, JSON value).
  std::vector<std::pair<std::string, std::string>> FSendJSONObject;
  std::unique_ptr<db::RelayClient> FMessageRelayClient;
  std::string FMessageType = kNilGuid;
  std::int32_t FRecordID = 0;

  std::mutex handler_mutex_;
  ReceivedHandler FOnCallBackReceived;
};

}  // namespace vlqz::callback

#endif  // VLQZ_CALLBACK_MESSENGER_H_
