// TQZWebHook: the web hook listener of one "Server<n>" section. It watches
// one alias through a connection of its own (service login) and runs a
// trigger pass (trigger_pass.h):
//  - when the check tick (every 500 ms) finds that any table of the alias
//    changed;
//  - on the 121st quiet tick in a row (a forced pass, about once a minute);
//  - when a relay message from another process arrives: it becomes a
//    "Trigger_logs" row (API key = message id, "Record_ID" = record id).
// A failing pass logs "http error - sleeping for a minute" and restarts the
// quiet-tick count.
//
// Lost connection: every error that reaches the crash reporter passes the
// listener's error hook. A database error with code kLostConnection (from any
// connection of the process) makes the listener close its connection and
// try again every second (" - Attempting Reconnect"; " - Reconnect
// Successful" once the alias is open again, followed by a pass). Database
// errors are marked handled; other errors get their report.
//
// A section without address, server name or alias leaves the listener idle.
// Everything the listener does runs on its own thread (listener_loop.h);
// destruction stops the timers and waits for a running tick first.
#ifndef VLQZ_WEBHOOKS_LISTENER_QZ_WEB_HOOK_H_
#define VLQZ_WEBHOOKS_LISTENER_QZ_WEB_HOOK_H_

#include <memory>
#include <string>
#include <vector>

#include "host/settings/settings.h"
#include "host/web_hook_listener.h"
#include "platform/db/engine.h"
#include "webhooks/callback/call_back.h"
#include "webhooks/delivery/web_hook_poster.h"
#include "webhooks/listener/listener_loop.h"
#include "webhooks/listener/listener_options.h"

namespace vlqz::webhooks {

// The body of the TEST switch's delivery.
inline constexpr char kTestDeliveryBody[] =
    "[{\"Id\":1093,\"IDX\":1233779,\"xJob\":40386,\"ChangeNarrative\":\"PSP70465: STATUS\"}]";

class TQZWebHook : public host::WebHookListener {
 public:
  // Reads section "Server<server>" of `settings`. Throws when the messenger
  // cannot be built (no working session); connection failures before that
  // are logged with the alias.
  TQZWebHook(const settings::Settings& settings, int server);
  // The same on a given engine instead of the one the settings name.
  TQZWebHook(const settings::Settings& settings, int server, std::unique_ptr<db::Engine> engine);
  ~TQZWebHook() override;
  TQZWebHook(const TQZWebHook&) = delete;
  TQZWebHook& operator=(const TQZWebHook&) = delete;

  // Posts kTestDeliveryBody to "WebHooks"/"TestURL" with the null GUID.
  void SendTestDelivery() override;

  // Posts `json` to the URLs of `api_key`, or to `testing_url` alone. Only
  // the testing form may be called from outside the listener's thread.
  std::string CallWebHook(std::string_view json, std::string_view api_key, const std::string& testing_url);

  const std::string& Alias() const { return options_.server.prefered_alias; }
  bool Idle() const { return !options_.complete; }

 private:
  void CreateDatabaseConnection(const settings::Settings& settings, std::unique_ptr<db::Engine> engine);
  void OpenDatabaseObjects();
  void CloseDatabaseObjects();
  void CheckTable();
  void DataBaseIssue(const std::exception& error, bool& handled);
  void Disconnect();
  void DataBaseReconnect();
  void ProcessTriggerTable();
  void ReceivedData(TReceivedData& received);
  void LogError(std::string_view message) const;

  ListenerOptions options_;
  WebHookPoster poster_;
  std::shared_ptr<ListenerLoop> loop_;
  int error_hook_id_ = -1;
  int FChangedTableCheck = 0;
  std::vector<std::string> FChangedTables;

  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> FnxSession;
  std::unique_ptr<db::Database> FnxDatabaseWatch;
  std::unique_ptr<db::Database> FnxDatabaseQBE;
  std::unique_ptr<db::Table> FnxTableWatch;
  std::unique_ptr<db::Table> FnxtableQBE;
  std::unique_ptr<db::Table> FnxtableWebHooks;
  std::unique_ptr<db::Query> FnxQueryA;
  std::unique_ptr<db::Query> FnxQueryB;
  std::unique_ptr<TCallBack> FCallBack;
};

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_LISTENER_QZ_WEB_HOOK_H_
