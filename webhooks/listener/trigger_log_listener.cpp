#include "webhooks/listener/trigger_log_listener.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/guid.h"
#include "base/kept_texts.h"
#include "platform/crash/crash_reporter.h"
#include "platform/db/open_engine.h"
#include "platform/log/log.h"
#include "platform/metrics/metrics.h"
#include "webhooks/listener/trigger_pass.h"

namespace vlqz::webhooks {

namespace {

// Row claims on the watch connection: a batch is a transaction that locks
// its rows (FOR UPDATE SKIP LOCKED, so that rows another process holds are
// left out at once) and marks the delivered ones in one statement before it
// commits. Both statements name kMaxRows parameters, the unused ones
// repeating a used one, so that each keeps one text and runs prepared.
class WatchRowClaims : public RowClaims {
 public:
  explicit WatchRowClaims(db::Database& watch)
      : watch_(watch), claim_(watch.CreateQuery()), mark_(watch.CreateQuery()) {
    std::string list;
    for (std::size_t i = 0; i < kMaxRows; ++i) list += (i ? ", :R" : ":R") + std::to_string(i);
    claim_->SetSQL("SELECT Idx FROM Trigger_logs WHERE Idx IN (" + list + ") AND Posted = FALSE FOR UPDATE SKIP LOCKED");
    mark_->SetSQL("UPDATE Trigger_logs SET Posted = TRUE WHERE Idx IN (" + list + ")");
  }

  std::set<std::int64_t> Claim(const std::vector<std::int64_t>& rows) override {
    std::set<std::int64_t> held;
    if (rows.empty()) return held;
    watch_.StartTransaction();
    open_ = true;
    try {
      claim_->Close();
      SetRows(*claim_, rows);
      data::DataSet& got = claim_->Open();
      for (got.First(); !got.Eof(); got.Next()) held.insert(got.AsLargeInt(0));
      claim_->Close();
    } catch (...) {
      Abandon();
      throw;
    }
    return held;
  }

  void MarkPosted(std::int64_t row) override { marked_.push_back(row); }

  void Finish() override {
    if (!open_) return;
    for (std::size_t i = 0; i < marked_.size(); i += kMaxRows) {
      const std::size_t n = std::min(kMaxRows, marked_.size() - i);
      SetRows(*mark_, {marked_.begin() + static_cast<std::ptrdiff_t>(i),
                       marked_.begin() + static_cast<std::ptrdiff_t>(i + n)});
      mark_->ExecSQL();
    }
    watch_.Commit();
    open_ = false;
    marked_.clear();
  }

  void Abandon() noexcept override {
    marked_.clear();
    if (!std::exchange(open_, false)) return;
    try {
      watch_.Rollback();
    } catch (const std::exception&) {
      // The transaction goes with its connection.
    }
  }

 private:
  static void SetRows(db::Query& query, const std::vector<std::int64_t>& rows) {
    for (std::size_t i = 0; i < kMaxRows; ++i)
      query.ParamByName("R" + std::to_string(i)).SetAsInteger(rows[std::min(i, rows.size() - 1)]);
  }

  db::Database& watch_;
  std::unique_ptr<db::Query> claim_;
  std::unique_ptr<db::Query> mark_;
  std::vector<std::int64_t> marked_;
  bool open_ = false;
};

}  // namespace

TriggerLogListener::TriggerLogListener(ListenerOptions options, std::unique_ptr<db::Engine> engine)
    : options_(std::move(options)),
      poster_(options_.post),
      loop_(std::make_shared<ListenerLoop>(options_.check_interval, options_.reconnect_interval)) {
  log::Send("INI Path", options_.settings_folder);
  log::Send("Server ID", options_.section);
  log::Send("FWebHook_TCPIP", options_.tcpip_address);
  log::Send("FWebHook_Port", options_.tcpip_port);
  log::Send("FWebHook_Server", options_.server_name);
  log::Send("FWebHook_Alias", options_.alias);

  // The hook may run on any thread, even after it is removed: it touches the
  // listener only through a task on the listener's loop, which is dropped
  // once the loop has stopped.
  std::weak_ptr<ListenerLoop> weak_loop = loop_;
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

  if (options_.retry.isolate_failures) retries_ = std::make_unique<RetrySchedule>(options_.retry, options_.clock);
  try {
    if (options_.complete) {
      try {
        history_ = OpenHistory(options_.history);
      } catch (const std::exception& e) {
        LogError(std::string("web hook history: ") + e.what());
      }
      Connect(std::move(engine));
      // The messenger belongs to the QBE database: without it there is no session to build it on.
      db::Session* session = pass_database_ && session_ && session_->Active() ? session_.get() : nullptr;
      messenger_ =
          std::make_unique<callback::Messenger>(session, pass_database_.get(), [weak_loop](std::function<void()> task) {
            if (auto loop = weak_loop.lock()) loop->Post(std::move(task));
          });
      messenger_->SetOnCallBackReceived([this](callback::ReceivedData& received) { OnRelayMessage(received); });
      loop_->SetCheckTimer(true);
      log::Send("Check WebHook Table timer set", options_.section);
    }
    quiet_ticks_ = 0;
    loop_->Start([this] { CheckTable(); }, [this] { Reconnect(); });
    // Rows written while no listener ran are delivered now, not at the first
    // forced pass a minute later.
    if (trigger_logs_) loop_->Post([this] { RunStartPass(); });
  } catch (...) {
    crash::RemoveErrorHook(error_hook_id_);
    throw;
  }
}

TriggerLogListener::~TriggerLogListener() {
  crash::RemoveErrorHook(error_hook_id_);
  loop_->Stop();
  messenger_.reset();
  history_.reset();
  stored_query_lookup_.reset();
  delivery_rows_.reset();
  claims_.reset();
  trigger_logs_.reset();
  web_hooks_.reset();
  watch_database_.reset();
  pass_database_.reset();
  session_.reset();
  engine_.reset();
}

void TriggerLogListener::LogError(std::string_view message) const {
  log::Write(log::Level::kError, kLogCategory, Alias(), message);
}

void TriggerLogListener::Connect(std::unique_ptr<db::Engine> engine) {
  try {
    engine_ = engine ? std::move(engine) : db::OpenEngine(options_.engine);
    session_ = engine_->CreateSession();
    session_->Connect(options_.connect);
    OpenDatabaseObjects();
  } catch (const std::exception& e) {
    LogError(e.what());
  }
}

void TriggerLogListener::OpenDatabaseObjects() {
  watch_database_ = session_->OpenDatabase(Alias());
  pass_database_ = session_->OpenDatabase(Alias());

  trigger_logs_ = watch_database_->CreateTable();
  trigger_logs_->SetTableName("Trigger_logs");
  trigger_logs_->SetFilter(kUnpostedFilter);
  trigger_logs_->SetFiltered(true);
  trigger_logs_->SetTimeout(10000);

  web_hooks_ = pass_database_->CreateTable();
  web_hooks_->SetTableName("WebHooks");
  web_hooks_->SetIndexName("ByApiKey");

  web_hooks_->Open();
  trigger_logs_->Open();

  stored_query_lookup_ = pass_database_->CreateQuery();
  delivery_rows_ = pass_database_->CreateQuery();
  // The embedded engine's transactions lock the whole file: a claim held
  // while a post waits for its answer would hold every writer.
  if (engine_->Name() == db::kPostgresEngineName) claims_ = std::make_unique<WatchRowClaims>(*watch_database_);
  metrics::SetListenerConnected(options_.section, true);
  TakeLeaseWhenDue(true);
}

void TriggerLogListener::CloseDatabaseObjects() {
  metrics::SetListenerConnected(options_.section, false);
  // The lease ends with the watch connection.
  delivering_ = false;
  standing_by_ = false;
  for (auto* table : {web_hooks_.get(), trigger_logs_.get()}) {
    if (table == nullptr) continue;
    try {
      table->Close();
    } catch (const std::exception&) {
    }
  }
  stored_query_lookup_.reset();
  delivery_rows_.reset();
  claims_.reset();
  web_hooks_.reset();
  trigger_logs_.reset();
  if (messenger_) messenger_->SetDatabase(nullptr);
  pass_database_.reset();
  watch_database_.reset();
  try {
    session_->Disconnect();
  } catch (const std::exception&) {
  }
}

void TriggerLogListener::CheckTable() {
  // The loop switched the check timer off for this tick.
  PruneHistoryWhenDue();
  if (watch_database_ && !delivering_) {
    StandByTick();
    return;
  }
  std::exception_ptr changed_tables_error;
  std::vector<std::string> changed_tables;
  if (watch_database_) {
    try {
      changed_tables = watch_database_->ChangedTables();
    } catch (...) {
      changed_tables_error = std::current_exception();
    }
    if (!changed_tables_error) {
      try {
        if (changed_tables.empty()) {
          ++quiet_ticks_;
          if (retries_ && retries_->RetryDue()) {
            log::Send(kLogCategory, "Retry of failed web hooks", Alias());
            RunTriggerPass();
          }
        } else {
          log::Send(kLogCategory, "Checking for changes to Trigger_logs table - Tables Changed",
                    std::to_string(changed_tables.size()));
          RunTriggerPass();
          quiet_ticks_ = 0;
        }
        if (quiet_ticks_ > kForcedCheckAfter) {
          log::Send(kLogCategory, "Forced check for changes to Trigger_logs table", Alias());
          RunTriggerPass();
          quiet_ticks_ = 0;
        }
      } catch (const std::exception& e) {
        quiet_ticks_ = 0;
        log::Write(log::Level::kWarning, kLogCategory, kept::kTriggerPassFailedLabel, e.what());
      }
    }
  }
  loop_->SetCheckTimer(true);
  if (changed_tables_error) {
    try {
      std::rethrow_exception(changed_tables_error);
    } catch (const std::exception& e) {
      crash::Report(e);  // the error hooks decide: a lost connection reconnects
    }
  }
}

bool TriggerLogListener::TakeLeaseWhenDue(bool at_once) {
  const auto now = std::chrono::steady_clock::now();
  if (!at_once && now - last_lease_ask_ < options_.lease_interval) return false;
  last_lease_ask_ = now;
  if (!watch_database_->TryTakeLease(options_.section)) {
    if (!standing_by_) log::Send(kLogCategory, Alias() + kStandingByLabel, options_.section);
    standing_by_ = true;
    return false;
  }
  delivering_ = true;
  standing_by_ = false;
  log::Send(kLogCategory, Alias() + kLeaseTakenLabel, options_.section);
  return true;
}

void TriggerLogListener::StandByTick() {
  std::exception_ptr error;
  bool taken = false;
  try {
    // Drained, not acted on: the holder delivers. Reading also finds a lost
    // connection.
    watch_database_->ChangedTables();
    taken = TakeLeaseWhenDue(false);
  } catch (...) {
    error = std::current_exception();
  }
  if (taken) {
    // Rows written while this listener stood by, and those the previous
    // holder left unposted.
    quiet_ticks_ = 0;
    try {
      RunTriggerPass();
    } catch (const std::exception& e) {
      log::Write(log::Level::kWarning, kLogCategory, kept::kTriggerPassFailedLabel, e.what());
    }
  }
  loop_->SetCheckTimer(true);
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      crash::Report(e);  // the error hooks decide: a lost connection reconnects
    }
  }
}

void TriggerLogListener::Disconnect() {
  if (!session_) return;  // idle, or never connected
  loop_->SetCheckTimer(false);
  CloseDatabaseObjects();
  loop_->SetCheckTimer(false);
  loop_->SetReconnectTimer(true);
}

void TriggerLogListener::Reconnect() {
  loop_->SetCheckTimer(false);
  log::Send(kLogCategory, Alias() + " - Attempting Reconnect", options_.section);
  try {
    CloseDatabaseObjects();
    session_->Connect(options_.connect);
    OpenDatabaseObjects();
    if (messenger_) messenger_->SetDatabase(pass_database_.get());
  } catch (const std::exception&) {
    return;  // silent; the reconnect timer tries again
  }
  // Logged once the alias is open again: with the embedded engine the login
  // alone succeeds while the database file is missing.
  log::Send(kLogCategory, Alias() + " - Reconnect Successful", options_.section);
  loop_->SetCheckTimer(true);
  loop_->SetReconnectTimer(false);
  // Rows written while the connection was down are not reported as changes.
  try {
    RunTriggerPass();
  } catch (const std::exception& e) {
    quiet_ticks_ = 0;
    log::Write(log::Level::kWarning, kLogCategory, kept::kTriggerPassFailedLabel, e.what());
  }
}

void TriggerLogListener::RunStartPass() {
  if (!trigger_logs_ || !delivering_) return;
  log::Send(kLogCategory, "Start check for changes to Trigger_logs table", Alias());
  try {
    RunTriggerPass();
  } catch (const std::exception& e) {
    quiet_ticks_ = 0;
    log::Write(log::Level::kWarning, kLogCategory, kept::kTriggerPassFailedLabel, e.what());
  }
}

void TriggerLogListener::RunTriggerPass() {
  if (!trigger_logs_ || !web_hooks_ || !stored_query_lookup_ || !delivery_rows_)
    throw vlqz::Error(Alias() + ": the database is not open");
  if (!delivering_) return;  // standing by: the lease holder delivers
  TriggerObjects objects{*trigger_logs_,  *web_hooks_,   *stored_query_lookup_,
                         *delivery_rows_, bad_key_rows_, retries_.get(),
                         history_.get(),  Alias(),       claims_.get()};
  // What the pass left unposted (skipped and failed rows), also when it
  // ends early.
  auto count_pending = [this] {
    if (trigger_logs_ && trigger_logs_->Active())
      metrics::SetPendingTriggerRows(options_.section, static_cast<std::int64_t>(trigger_logs_->rows().RecordCount()));
  };
  try {
    ProcessTriggerTable(objects, poster_);
  } catch (...) {
    count_pending();
    throw;
  }
  count_pending();
}

void TriggerLogListener::PruneHistoryWhenDue() {
  if (!history_ || options_.history.days <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (last_prune_ && now - *last_prune_ < options_.prune_interval) return;
  last_prune_ = now;
  const auto limit = std::chrono::system_clock::now() - std::chrono::hours(24) * options_.history.days;
  try {
    const std::int64_t removed =
        history_->Prune(std::chrono::duration_cast<std::chrono::milliseconds>(limit.time_since_epoch()).count());
    if (removed > 0) log::Send(kLogCategory, "Web hook history pruned", std::to_string(removed));
  } catch (const std::exception& e) {
    log::Write(log::Level::kWarning, kLogCategory, "Web hook history not pruned", e.what());
  }
}

void TriggerLogListener::OnRelayMessage(callback::ReceivedData& received) {
  if (received.MyMessage()) return;
  // Every instance on the database receives the message; the lease holder
  // alone turns it into a row.
  if (!delivering_) return;
  if (!trigger_logs_ || !trigger_logs_->Active()) throw vlqz::Error(Alias() + ": the database is not open");
  data::DataSet& rows = trigger_logs_->rows();
  trigger_logs_->Append();
  try {
    rows.SetGuid(rows.FieldIndex("APIKey"), received.MessageID());
    rows.SetInteger(rows.FieldIndex("Record_ID"), received.ID());
    trigger_logs_->Post();
  } catch (...) {
    trigger_logs_->Cancel();
    throw;
  }
  RunTriggerPass();
}

std::string TriggerLogListener::CallWebHook(std::string_view json, std::string_view api_key,
                                            const std::string& testing_url) {
  if (!testing_url.empty()) return poster_.PostToTestingUrl(json, api_key, testing_url);
  if (!web_hooks_) throw vlqz::Error(Alias() + ": the database is not open");
  return webhooks::CallWebHook(*web_hooks_, poster_, json, api_key, testing_url);
}

void TriggerLogListener::SendTestDelivery() { CallWebHook(kTestDeliveryBody, kNilGuid, options_.test_url); }

}  // namespace vlqz::webhooks
