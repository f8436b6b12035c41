// What the query pipeline needs of a request's callback messenger: a record
// id, a message id and a broadcast of the message {"{}" text, record id as 4
// big-endian bytes} through the database server's relay.
#ifndef VLQZ_API_CALLBACK_SENDER_H_
#define VLQZ_API_CALLBACK_SENDER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/engine.h"

namespace vlqz::api {

class CallbackSender {
 public:
  virtual ~CallbackSender() = default;
  // Both keep their values between broadcasts; the record id starts at 0.
  virtual void SetRecordID(std::int32_t id) = 0;
  virtual void SetMessageType(const std::string& braced_guid) = 0;
  virtual void Broadcast() = 0;
};

// A messenger on the relay of `session`, the server-login session of
// `database`. Throws db::RelayError when the server offers no relay.
std::unique_ptr<CallbackSender> CreateCallbackSender(db::Session& session, db::Database& database);

// The record id as 4 bytes, most significant first.
std::string RecordIdBytes(std::int32_t id);

}  // namespace vlqz::api

#endif  // VLQZ_API_CALLBACK_SENDER_H_
