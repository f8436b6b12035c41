// The messenger of a request: a relay client of its own, broadcasting only.
#include "api/callback_sender.h"

#include <unistd.h>

#include "platform/log/log.h"

namespace vlqz::api {

namespace {

class RelayCallbackSender : public CallbackSender {
 public:
  // The client is configured before Activate, and it is active from here until the destructor
  // runs.
  explicit RelayCallbackSender(std::unique_ptr<db::RelayClient> client) : client_(std::move(client)) {
    client_->SetDescription(std::to_string(::getpid()) + "-" + log::NowText());
    client_->SetPromiscuous(true);
    client_->Activate({}, {});
  }
  // Ends what the constructor's Activate began. The client still exists here, because members are
  // destroyed only after this body.
  ~RelayCallbackSender() override { client_->Deactivate(); }

  void SetRecordID(std::int32_t id) override { record_id_ = id; }
  void SetMessageType(const std::string& braced_guid) override { message_type_ = braced_guid; }
  void Broadcast() override { client_->Broadcast(message_type_, "{}", RecordIdBytes(record_id_)); }

 private:
  std::unique_ptr<db::RelayClient> client_;
  std::int32_t record_id_ = 0;
  std::string message_type_;
};

}  // namespace

std::string RecordIdBytes(std::int32_t id) {
  auto u = static_cast<std::uint32_t>(id);
  std::string bytes(4, '\0');
  // Shifts of 24, 16, 8 and 0 put the high byte first on any host: id 258 gives 00 00 01 02.
  // Shifting the unsigned copy keeps negative ids well defined, so -1 gives four FF bytes.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((u >> (24 - 8 * i)) & 0xFF);
  return bytes;
}

std::unique_ptr<CallbackSender> CreateCallbackSender(db::Session& session, db::Database&) {
  return std::make_unique<RelayCallbackSender>(session.CreateRelayClient());
}

}  // namespace vlqz::api
