// The web hook listener of one "Server<n>" section. It watches one alias
// through a connection of its own (service login) and runs a trigger pass
// (trigger_pass.h):
//  - when the check tick (every 500 ms) finds that any table of the alias
//    changed;
//  - on the 121st quiet tick in a row (a forced pass, about once a minute);
//  - when a relay message from another process arrives: it becomes a
//    "Trigger_logs" row (API key = message id, "Record_ID" = record id).
//  - once right after it starts, for rows written while no listener ran.
//  - on a check tick when the retry of a failed URL is due (failures
//    isolated, see trigger_pass.h);
// A failing pass logs "http error - sleeping for a minute" and restarts the
// quiet-tick count.
//
// Every attempt goes to the delivery history (webhooks/history), whose old
// attempts are pruned at start and every prune interval; a history that
// cannot be opened or written is logged and deliveries go on without it.
//
// Lost connection: every error that reaches the crash reporter passes the
// listener's error hook. A database error with code kLostConnection (from any
// connection of the process) makes the listener close its connection and
// try again every second (" - Attempting Reconnect"; " - Reconnect
// Successful" once the alias is open again, followed by a pass). Database
// errors are marked handled; other errors get their report.
//
// Delivery lease: several service instances may watch one database. Only
// the holder of the database's lease named after the section (see
// db::Database::TryTakeLease; taken on the watch connection right after it
// opens) runs passes and turns relay messages into rows. The others stand
// by: they keep watching (so their connection stays checked and drained),
// ask for the lease every lease interval (1 s), and take over with a pass
// once the holder's connection ends. Logged once each way: "<alias> -
// Standing By" when the lease is held elsewhere, "<alias> - Delivery Lease
// Taken" when this listener gets it (value: the section). On PostgreSQL
// each row is also claimed for its delivery (RowClaims in trigger_pass.h: a
// row lock, FOR UPDATE SKIP LOCKED, in a transaction that ends after the
// row's marking), so a pass never posts a row another process is posting.
//
// A section without address, server name or alias leaves the listener idle.
// Everything the listener does runs on its own thread (listener_loop.h);
// destruction stops the timers and waits for a running tick first.
#ifndef VLQZ_WEBHOOKS_LISTENER_TRIGGER_LOG_LISTENER_H_
#define VLQZ_WEBHOOKS_LISTENER_TRIGGER_LOG_LISTENER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "callback/messenger.h"
#include "platform/db/engine.h"
#include "webhooks/delivery/web_hook_poster.h"
#include "webhooks/history/delivery_history.h"
#include "webhooks/listener/listener.h"
#include "webhooks/listener/listener_loop.h"
#include "webhooks/listener/listener_options.h"
#include "webhooks/listener/retry_schedule.h"
#include "webhooks/listener/trigger_pass.h"

namespace vlqz::webhooks {

// Log labels of the delivery lease, after the alias.
inline constexpr char kStandingByLabel[] = " - Standing By";
inline constexpr char kLeaseTakenLabel[] = " - Delivery Lease Taken";

// The body of the TEST switch's delivery.
inline constexpr char kTestDeliveryBody[] =
    "[{\"Id\":1093,\"IDX\":1233779,\"xJob\":40386,\"ChangeNarrative\":\"PSP70465: STATUS\"}]";

class TriggerLogListener : public Listener {
 public:
  // Connects on `engine`, or on the engine `options` name when it is null.
  // Throws when the messenger cannot be built (no working session);
  // connection failures before that are logged with the alias.
  explicit TriggerLogListener(ListenerOptions options, std::unique_ptr<db::Engine> engine = nullptr);
  ~TriggerLogListener() override;
  TriggerLogListener(const TriggerLogListener&) = delete;
  TriggerLogListener& operator=(const TriggerLogListener&) = delete;

  // Posts kTestDeliveryBody to "WebHooks"/"TestURL" with the nil GUID.
  void SendTestDelivery() override;

  // Posts `json` to the URLs of `api_key`, or to `testing_url` alone. Only
  // the testing form may be called from outside the listener's thread.
  std::string CallWebHook(std::string_view json, std::string_view api_key, const std::string& testing_url);

  const std::string& Alias() const { return options_.alias; }
  bool Idle() const { return !options_.complete; }

 private:
  void Connect(std::unique_ptr<db::Engine> engine);
  void OpenDatabaseObjects();
  void CloseDatabaseObjects();
  void CheckTable();
  void Disconnect();
  void Reconnect();
  void RunTriggerPass();
  // The pass right after start.
  void RunStartPass();
  void OnRelayMessage(callback::ReceivedData& received);
  void LogError(std::string_view message) const;
  void PruneHistoryWhenDue();
  // Asks for the delivery lease when a lease interval has passed since the
  // last ask (or `at_once`); logs the change. True when it was just taken.
  bool TakeLeaseWhenDue(bool at_once);
  // The tick of a listener standing by.
  void StandByTick();

  ListenerOptions options_;
  WebHookPoster poster_;
  std::shared_ptr<ListenerLoop> loop_;
  int error_hook_id_ = -1;
  int quiet_ticks_ = 0;  // check ticks in a row without a changed table

  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> session_;
  // The watch connection asks for changed tables; the other runs the pass.
  std::unique_ptr<db::Database> watch_database_;
  std::unique_ptr<db::Database> pass_database_;
  std::unique_ptr<db::Table> trigger_logs_;  // unposted "Trigger_logs" rows
  std::unique_ptr<db::Table> web_hooks_;     // "WebHooks" by API key
  std::unique_ptr<db::Query> stored_query_lookup_;
  std::unique_ptr<db::Query> delivery_rows_;
  std::unique_ptr<RowClaims> claims_;  // PostgreSQL only: see RowClaims
  std::unique_ptr<callback::Messenger> messenger_;
  std::unordered_set<std::int64_t> bad_key_rows_;  // see TriggerObjects
  std::unique_ptr<RetrySchedule> retries_;         // null: failures end the pass
  std::unique_ptr<DeliveryHistory> history_;       // null: not recorded
  std::optional<std::chrono::steady_clock::time_point> last_prune_;
  bool delivering_ = false;   // holds the delivery lease
  bool standing_by_ = false;  // "Standing By" logged since the last open
  std::chrono::steady_clock::time_point last_lease_ask_;
};

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_LISTENER_TRIGGER_LOG_LISTENER_H_
