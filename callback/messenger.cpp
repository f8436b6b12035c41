/*
 * Sends and receives small JSON messages through a relay client that lives as long as the
 * messenger. Outgoing pairs are escaped when added, joined into one object by AsString and sent
 * with the message type and record id. An incoming message is first classed as own or foreign,
 * then decoded and passed to the current handler. Only the handler is guarded by the mutex; the
 * pairs, message type, record id and database pointer are not.
 */
#include "callback/messenger.h"

#include <chrono>
#include <ctime>

#include <unistd.h>

#include "base/error.h"
#include "callback/own_clients.h"
#include "json/dataset_converter.h"
#include "json/writer.h"
#include "platform/log/log.h"

namespace vlqz::callback {

namespace {

std::string QuotedName(std::string_view name) {
  std::string out = "\"";
  json::AppendEscaped(out, name);
  out += "\":";
  return out;
}

std::string QuotedValue(std::string_view text) {
  std::string out = "\"";
  json::AppendEscaped(out, text);
  out += '"';
  return out;
}

}  // namespace

Messenger::Messenger(db::Session* session, db::Database* database, db::RelayClient::Executor executor)
    : FDatabase(database), FSession(session) {
  // Checked before the session is used to create the client.
  if (FSession == nullptr) throw vlqz::Error("Messaging Session not assigned");
  log::Debug("CallBackU.Messenger.Create.RelayClient", "");
  FMessageRelayClient = FSession->CreateRelayClient();
  FMessageRelayClient->SetDescription(MakeDescription());
  FMessageRelayClient->SetPromiscuous(true);
  // The callback captures `this`, so the messenger must not move, and the destructor deactivates
  // the client before any member goes away.
  FMessageRelayClient->Activate(std::move(executor), [this](const db::RelayMessage& message) { Received(message); });
  AddOwnClient(FMessageRelayClient->Guid());
}

Messenger::~Messenger() {
  log::Debug("Destroying  Relay Client", "");
  FMessageRelayClient->Deactivate();
  // The GUID is read from the client, so this must come before the reset.
  RetireOwnClient(FMessageRelayClient->Guid());
  FMessageRelayClient.reset();
}

void Messenger::AddData(std::string_view name, std::string_view value) {
  FSendJSONObject.emplace_back(QuotedName(name), QuotedValue(value));
}

void Messenger::AddData(std::string_view name, std::int64_t value) {
  // Numbers and booleans travel as JSON strings: 42 is sent as "42", true as "True".
  FSendJSONObject.emplace_back(QuotedName(name), QuotedValue(std::to_string(value)));
}

void Messenger::AddData(std::string_view name, bool value) {
  FSendJSONObject.emplace_back(QuotedName(name), QuotedValue(value ? "True" : "False"));
}

void Messenger::AddData(data::DataSet& dataset) {
  auto converter = json::DataSetJson(dataset);
  // A converter without a result still yields an empty array, so the object stays valid JSON.
  FSendJSONObject.emplace_back(QuotedName("structure"), converter.AsJSON_TFieldStructure().value_or("[]"));
  FSendJSONObject.emplace_back(QuotedName("dataset"), converter.AsJSONArray().value_or("[]"));
}

void Messenger::Clear() { FSendJSONObject.clear(); }

// Names and values are already escaped, so they are joined as they are: name "a" with value 1
// gives {"a":"1"}.
std::string Messenger::AsString() const {
  std::string out = "{";
  for (std::size_t i = 0; i < FSendJSONObject.size(); ++i) {
    if (i > 0) out += ',';
    out += FSendJSONObject[i].first;
    out += FSendJSONObject[i].second;
  }
  out += '}';
  return out;
}

void Messenger::Broadcast() { FMessageRelayClient->Broadcast(FMessageType, AsString(), IntegerToByteArray(FRecordID)); }

void Messenger::SetOnCallBackReceived(ReceivedHandler handler) {
  std::lock_guard lock(handler_mutex_);
  FOnCallBackReceived = std::move(handler);
}

std::string Messenger::MakeDescription() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // Taken from the same instant as the seconds, so the two parts cannot disagree; 7 ms is written
  // as 007.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  char text[64];
  std::snprintf(text, sizeof text, "%d-%s%03d", static_cast<int>(::getpid()), stamp, static_cast<int>(millis));
  return text;
}

bool Messenger::IsOwnMessage(const std::vector<db::RelayClientInfo>& clients, std::string_view sender) {
  const std::string pid = std::to_string(::getpid());
  bool mine = false;
  for (const auto& client : clients) {
    const auto dash = client.description.find('-');
    // A description without a dash gives an empty prefix, which matches no process id. Comparing
    // the whole prefix keeps process 12 from claiming "123-...".
    const std::string_view leading =
        dash == std::string::npos ? std::string_view() : std::string_view(client.description).substr(0, dash);
    if (leading == pid && client.guid == sender) mine = true;
  }
  return mine;
}

void Messenger::Received(const db::RelayMessage& message) {
  bool mine = false;
  try {
    // The registered clients are fetched only when the first check fails. If a lookup throws, the
    // message counts as foreign and is still delivered.
    mine = IsOwnClient(message.sender) || IsOwnMessage(FMessageRelayClient->RegisteredClients(), message.sender);
  } catch (const std::exception& e) {
    log::Error("CallBack", e.what());
  }
  log::Send("MyMessage", mine ? "True" : "False");
  if (FDatabase == nullptr) return;

  ReceivedData received(message.text);
  try {
    // If decoding throws, the handler is not called for this message.
    received.SetID(ByteArrayToInteger(message.bytes));
    received.SetMessageID(message.message_id);
    received.SetMyMessage(mine);
    ReceivedHandler handler;
    {
      // The handler is copied under the lock and called outside it, so it may replace itself
      // through SetOnCallBackReceived without deadlock. A call already running finishes on its
      // copy.
      std::lock_guard lock(handler_mutex_);
      handler = FOnCallBackReceived;
    }
    if (handler) handler(received);
  } catch (const std::exception& e) {
    log::Error("CallBack", e.what());
  }
}

}  // namespace vlqz::callback
