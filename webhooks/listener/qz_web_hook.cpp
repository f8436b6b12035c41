/*
 * Polls one alias for table changes and posts the rows waiting in Trigger_logs. A check tick, a
 * reconnect or a relay message leads to ProcessTriggerTable, which hands the open tables and
 * queries to the free function of that name. A lost connection reaches the error hook, whose task
 * runs Disconnect; the reconnect timer then drives DataBaseReconnect until the alias opens again.
 * The database objects and the quiet-tick count are shared by these steps without a lock, so the
 * steps have to stay on the loop's thread.
 */
#include "webhooks/listener/qz_web_hook.h"

#include <exception>

#include "platform/crash/crash_reporter.h"
#include "platform/db/open_engine.h"
#include "platform/log/log.h"
#include "webhooks/listener/trigger_pass.h"

namespace vlqz::webhooks {

TQZWebHook::TQZWebHook(const settings::Settings& settings, int server) : TQZWebHook(settings, server, nullptr) {}

// The poster and the loop are built from options_, so options_ has to stay declared before them in
// the class.
TQZWebHook::TQZWebHook(const settings::Settings& settings, int server, std::unique_ptr<db::Engine> engine)
    : options_(ReadListenerOptions(settings, server)),
      poster_(options_.post),
      loop_(std::make_shared<ListenerLoop>(options_.check_interval, options_.reconnect_interval)) {
  log::Send("INI Path", settings.file().path().parent_path().string());
  log::Send("Server ID", options_.section);
  log::Send("FWebHook_TCPIP", options_.server.tcpip_address);
  log::Send("FWebHook_Port", options_.server.tcpip_port);
  log::Send("FWebHook_Server", options_.server.prefered_server);
  log::Send("FWebHook_Alias", options_.server.prefered_alias);

  // The hook may run on any thread, even after it is removed: it touches the
  // listener only through a task on the listener's loop, which is dropped
  // once the loop has stopped.
  std::weak_ptr<ListenerLoop> weak_loop = loop_;
  // Copied into the hook, so that logging the alias does not read the listener, which may be gone
  // by then.
  const std::string alias = Alias();
  error_hook_id_ = crash::AddErrorHook([this, weak_loop, alias](const std::exception& error, bool& handled) {
    log::Write(log::Level::kError, kLogCategory, alias, error.what());
    const auto* database_error = dynamic_cast<const db::DatabaseError*>(&error);
    if (database_error == nullptr) return;
    if (database_error->code() == db::kLostConnection) {
      if (auto loop = weak_loop.lock()) loop->Post([this] { Disconnect(); });
    }
    handled = true;
  });

  try {
    if (options_.complete) {
      // A failed connection is logged in there and does not throw; it shows here as a missing
      // database or an inactive session, and the messenger then gets a null session.
      CreateDatabaseConnection(settings, std::move(engine));
      // The messenger belongs to the QBE database: without it there is no session to build it on.
      db::Session* session = FnxDatabaseQBE && FnxSession && FnxSession->Active() ? FnxSession.get() : nullptr;
      FCallBack = std::make_unique<TCallBack>(session, FnxDatabaseQBE.get(), [weak_loop](std::function<void()> task) {
        if (auto loop = weak_loop.lock()) loop->Post(std::move(task));
      });
      FCallBack->SetOnCallBackReceived([this](TReceivedData& received) { ReceivedData(received); });
      loop_->SetCheckTimer(true);
      log::Send("Check WebHook Table timer set", options_.section);
    }
    FChangedTableCheck = 0;
    // Started last, when the connection and the messenger that the ticks use are set up.
    loop_->Start([this] { CheckTable(); }, [this] { DataBaseReconnect(); });
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the hook, which captures this,
    // has to be removed here.
    crash::RemoveErrorHook(error_hook_id_);
    throw;
  }
}

// The loop stops before anything is freed, because its ticks use these objects. After that each
// object goes before the one it was made from: queries and tables, databases, session, engine.
TQZWebHook::~TQZWebHook() {
  crash::RemoveErrorHook(error_hook_id_);
  loop_->Stop();
  FCallBack.reset();
  FnxQueryA.reset();
  FnxQueryB.reset();
  FnxTableWatch.reset();
  FnxtableQBE.reset();
  FnxtableWebHooks.reset();
  FnxDatabaseWatch.reset();
  FnxDatabaseQBE.reset();
  FnxSession.reset();
  engine_.reset();
}

void TQZWebHook::LogError(std::string_view message) const {
  log::Write(log::Level::kError, kLogCategory, Alias(), message);
}

void TQZWebHook::CreateDatabaseConnection(const settings::Settings& settings, std::unique_ptr<db::Engine> engine) {
  try {
    engine_ = engine ? std::move(engine) : db::OpenEngine(settings);
    FnxSession = engine_->CreateSession();
    FnxSession->Connect(options_.connect);
    OpenDatabaseObjects();
  } catch (const std::exception& e) {
    LogError(e.what());
  }
}

// Opens the alias twice: Trigger_logs and the change polling use the watch database, the lookups
// and both queries the QBE one. The queries are created last, so after a failed table open they
// are still null and ProcessTriggerTable refuses to run.
void TQZWebHook::OpenDatabaseObjects() {
  FnxDatabaseWatch = FnxSession->OpenDatabase(Alias());
  FnxDatabaseQBE = FnxSession->OpenDatabase(Alias());

  FnxTableWatch = FnxDatabaseWatch->CreateTable();
  FnxTableWatch->SetTableName("Trigger_logs");
  FnxTableWatch->SetFilter(kUnpostedFilter);
  FnxTableWatch->SetFiltered(true);
  FnxTableWatch->SetTimeout(10000);

  FnxtableQBE = FnxDatabaseQBE->CreateTable();
  FnxtableQBE->SetTableName("QBE");
  FnxtableQBE->SetIndexName("ByApiKey");

  FnxtableWebHooks = FnxDatabaseQBE->CreateTable();
  FnxtableWebHooks->SetTableName("WebHooks");
  FnxtableWebHooks->SetIndexName("ByApiKey");

  FnxtableWebHooks->Open();
  FnxtableQBE->Open();
  FnxTableWatch->Open();

  FnxQueryA = FnxDatabaseQBE->CreateQuery();
  FnxQueryB = FnxDatabaseQBE->CreateQuery();
}

// Needs a non-null FnxSession: Disconnect checks it before it switches on the reconnect timer.
// Every table close has its own try, so that one failing on a dead connection does not keep the
// rest from being released.
void TQZWebHook::CloseDatabaseObjects() {
  for (auto* table : {FnxtableWebHooks.get(), FnxtableQBE.get(), FnxTableWatch.get()}) {
    if (table == nullptr) continue;
    try {
      table->Close();
    } catch (const std::exception&) {
    }
  }
  FnxQueryA.reset();
  FnxQueryB.reset();
  FnxtableWebHooks.reset();
  FnxtableQBE.reset();
  FnxTableWatch.reset();
  // The messenger lets go of the database before the database is destroyed.
  if (FCallBack) FCallBack->SetDatabase(nullptr);
  FnxDatabaseQBE.reset();
  FnxDatabaseWatch.reset();
  try {
    FnxSession->Disconnect();
  } catch (const std::exception&) {
  }
}

void TQZWebHook::CheckTable() {
  // The loop switched the check timer off for this tick.
  std::exception_ptr changed_tables_error;
  if (FnxDatabaseWatch) {
    FChangedTables.clear();
    try {
      FChangedTables = FnxDatabaseWatch->ChangedTables();
    } catch (...) {
      // Kept for later instead of reported here, so that the timer is switched on again first. An
      // error from the pass itself is only logged below and does not reach the hooks.
      changed_tables_error = std::current_exception();
    }
    if (!changed_tables_error) {
      try {
        if (FChangedTables.empty()) {
          ++FChangedTableCheck;
        } else {
          log::Send(kLogCategory, "Checking for changes to Trigger_logs table - Tables Changed",
                    std::to_string(FChangedTables.size()));
          ProcessTriggerTable();
          FChangedTableCheck = 0;
        }
        // With 120 as the limit, the 121st quiet tick gets here: 121 ticks of 500 ms are about 60
        // seconds.
        if (FChangedTableCheck > kForcedCheckAfter) {
          log::Send(kLogCategory, "Forced check for changes to Trigger_logs table", Alias());
          ProcessTriggerTable();
          FChangedTableCheck = 0;
        }
      } catch (const std::exception& e) {
        // Nothing sleeps. With the count back at zero the next forced pass is about a minute away,
        // but a table change still starts one sooner.
        FChangedTableCheck = 0;
        log::Write(log::Level::kWarning, kLogCategory, "http error - sleeping for a minute", e.what());
      }
    }
  }
  // Comes before the report: a lost connection makes the hook post Disconnect, and its switching
  // the timer off must come last.
  loop_->SetCheckTimer(true);
  if (changed_tables_error) {
    try {
      std::rethrow_exception(changed_tables_error);
    } catch (const std::exception& e) {
      crash::Report(e);  // the error hooks decide: a lost connection reconnects
    }
  }
}

void TQZWebHook::Disconnect() {
  if (!FnxSession) return;  // idle, or never connected
  loop_->SetCheckTimer(false);
  CloseDatabaseObjects();
  loop_->SetCheckTimer(false);
  loop_->SetReconnectTimer(true);
}

void TQZWebHook::DataBaseReconnect() {
  loop_->SetCheckTimer(false);
  log::Send(kLogCategory, Alias() + " - Attempting Reconnect", options_.section);
  try {
    // Also clears what an earlier attempt left behind when it failed halfway, for example after
    // the databases opened but a table did not.
    CloseDatabaseObjects();
    FnxSession->Connect(options_.connect);
    OpenDatabaseObjects();
    if (FCallBack) FCallBack->SetDatabase(FnxDatabaseQBE.get());
  } catch (const std::exception&) {
    return;  // silent; the reconnect timer tries again
  }
  // Logged once the alias is open again: with the embedded engine the login
  // alone succeeds while the database file is missing.
  log::Send(kLogCategory, Alias() + " - Reconnect Successful", options_.section);
  // The timers change over before the pass, so a failing post does not count as a failed
  // reconnect.
  loop_->SetCheckTimer(true);
  loop_->SetReconnectTimer(false);
  // Rows written while the connection was down are not reported as changes.
  try {
    ProcessTriggerTable();
  } catch (const std::exception& e) {
    FChangedTableCheck = 0;
    log::Write(log::Level::kWarning, kLogCategory, "http error - sleeping for a minute", e.what());
  }
}

void TQZWebHook::ProcessTriggerTable() {
  if (!FnxTableWatch || !FnxtableWebHooks || !FnxQueryA || !FnxQueryB)
    throw vlqz::Error(Alias() + ": the database is not open");
  TriggerObjects objects{*FnxTableWatch, *FnxtableWebHooks, *FnxQueryA, *FnxQueryB};
  // The qualified name is needed: without it the call would find this member function instead.
  webhooks::ProcessTriggerTable(objects, poster_);
}

// Turns the message into an unposted row and runs a pass at once, without waiting for a tick to
// notice the change. If filling or posting the row fails, Cancel drops the half-made row before
// the error goes on to the caller.
void TQZWebHook::ReceivedData(TReceivedData& received) {
  if (received.MyMessage()) return;
  if (!FnxTableWatch || !FnxTableWatch->Active()) throw vlqz::Error(Alias() + ": the database is not open");
  data::DataSet& rows = FnxTableWatch->rows();
  FnxTableWatch->Append();
  try {
    rows.SetGuid(rows.FieldIndex("APIKey"), received.MessageID());
    rows.SetInteger(rows.FieldIndex("Record_ID"), received.ID());
    FnxTableWatch->Post();
  } catch (...) {
    FnxTableWatch->Cancel();
    throw;
  }
  ProcessTriggerTable();
}

// With a testing URL only the poster is used, so this form works without a database. The other
// form looks up the URLs in FnxtableWebHooks, which is null while the listener is idle or
// disconnected.
std::string TQZWebHook::CallWebHook(std::string_view json, std::string_view api_key, const std::string& testing_url) {
  if (!testing_url.empty()) return poster_.PostToTestingUrl(json, api_key, testing_url);
  if (!FnxtableWebHooks) throw vlqz::Error(Alias() + ": the database is not open");
  return webhooks::CallWebHook(*FnxtableWebHooks, poster_, json, api_key, testing_url);
}

// test_url is never empty after ReadListenerOptions, so this takes the testing form and works on
// an idle listener too.
void TQZWebHook::SendTestDelivery() { CallWebHook(kTestDeliveryBody, kNullGuid, options_.test_url); }

}  // namespace vlqz::webhooks
