/*
 * Runs a real TriggerLogListener against a demo database on the embedded engine and judges it by
 * the order, number and timing of what it does. Wrappers around engine, session and database pass
 * calls through and note changed-tables queries in an Events list, where a log observer also puts
 * chosen labels, so that both form one sequence. Tests set options and rows first, then create the
 * listener, wait on Events, and mostly destroy the listener before they evaluate a sequence. URLs
 * that refuse connections provide the failing deliveries.
 */
#include "webhooks/listener/trigger_log_listener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/test_folder.h"
#include "platform/crash/crash_reporter.h"
#include "platform/db/demo/demo_database.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/open_engine.h"
#include "platform/log/log.h"

namespace vlqz::webhooks {
namespace {

using namespace std::chrono_literals;

constexpr char kPassword[] = "{A1B2C3D4-0009-0009-0009-000000000002}";
// Tests insert trigger rows under this key and expect posts, so the demo data must hold a stored
// query and a URL for it: a pass skips a row whose key has no stored query or whose result is
// empty.
constexpr char kKey[] = "{0B5E0000-0000-4000-8000-000000000008}";

// What the listener's thread did, in order: "T" for a changed-tables query,
// and the labels of the log entries a test waits for.
class Events {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
    cv_.notify_all();
  }
  // Counts over the whole list, so an event added before the call counts too and `times` is a
  // running total, not a number of new events. To wait for a further one, pass the count so far
  // plus one. False means the timeout ran out first.
  bool WaitFor(const std::string& event, int times, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return std::count(events_.begin(), events_.end(), event) >= times; });
  }
  // Returns a copy made under the lock, so a test can walk it while a live listener goes on adding
  // events.
  std::vector<std::string> Snapshot() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  // Guards events_, which the listener's side fills while the test's thread waits and reads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// An engine that records every changed-tables query of its databases.
class CountingDatabase : public db::Database {
 public:
  CountingDatabase(std::unique_ptr<db::Database> inner, Events& events) : inner_(std::move(inner)), events_(events) {}
  const std::string& AliasName() const override { return inner_->AliasName(); }
  std::unique_ptr<db::Query> CreateQuery() override { return inner_->CreateQuery(); }
  std::unique_ptr<db::Table> CreateTable() override { return inner_->CreateTable(); }
  std::vector<std::string> ChangedTables() override {
    // Noted before the call is passed on, so "T" stands ahead of whatever the query leads to and
    // is there even when the query throws.
    events_.Add("T");
    return inner_->ChangedTables();
  }
  db::Schema ReadSchema() override { return inner_->ReadSchema(); }
  void StartTransaction() override { inner_->StartTransaction(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  // Passed on to the real database, so two wrapped listeners on one alias compete for the same
  // lease.
  bool TryTakeLease(std::string_view name) override { return inner_->TryTakeLease(name); }

 private:
  std::unique_ptr<db::Database> inner_;
  Events& events_;
};

class CountingSession : public db::Session {
 public:
  CountingSession(std::unique_ptr<db::Session> inner, Events& events) : inner_(std::move(inner)), events_(events) {}
  void Connect(const db::ConnectParams& params) override { inner_->Connect(params); }
  void Disconnect() override { inner_->Disconnect(); }
  bool Active() const override { return inner_->Active(); }
  std::vector<std::string> AliasNames() override { return inner_->AliasNames(); }
  // The wrapping goes down level by level: the engine wraps its sessions and a session wraps its
  // databases. A database handed out bare here would run its changed-tables queries uncounted.
  std::unique_ptr<db::Database> OpenDatabase(std::string_view alias) override {
    return std::make_unique<CountingDatabase>(inner_->OpenDatabase(alias), events_);
  }
  std::unique_ptr<db::RelayClient> CreateRelayClient() override { return inner_->CreateRelayClient(); }

 private:
  std::unique_ptr<db::Session> inner_;
  Events& events_;
};

// Owns the real engine but only refers to the Events, which must outlive the engine and the
// sessions and databases made from it.
class CountingEngine : public db::Engine {
 public:
  CountingEngine(std::unique_ptr<db::Engine> inner, Events& events) : inner_(std::move(inner)), events_(events) {}
  std::string_view Name() const override { return inner_->Name(); }
  std::unique_ptr<db::Session> CreateSession() override {
    return std::make_unique<CountingSession>(inner_->CreateSession(), events_);
  }

 private:
  std::unique_ptr<db::Engine> inner_;
  Events& events_;
};

// Gives each test its own folder, database and options. Listeners are locals of the test bodies,
// so they are gone before TearDown removes the observer and before events_ is destroyed.
class TriggerLogListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here ends SetUp and GoogleTest skips the test body, so no test runs
    // without its database; TearDown still runs, with observer_ at -1.
    ASSERT_TRUE(demo::CreateDemoDatabase(folder_.path() / "Databases", 471));
    options_.section = "Server1";
    options_.settings_folder = folder_.path().string();
    SetServer("127.0.0.1", "FenwoldQZ", "Demo");
    options_.engine = Engine();
    options_.connect.user_name = db::kServiceLoginName;
    options_.connect.password = kPassword;
    options_.post.log_category = "WebHooks";
    // Only the labels listed here reach events_. A test that waits on events_ for another label
    // would time out, which is why the lease test brings its own observer and list.
    observer_ = log::AddObserver([this](const log::Entry& e) {
      for (const char* label :
           {"Forced check for changes to Trigger_logs table", "http error - sleeping for a minute",
            "Demo - Attempting Reconnect", "Demo - Reconnect Successful", "Check WebHook Table timer set"})
        if (e.label == label) events_.Add(label);
    });
  }
  void TearDown() override { log::RemoveObserver(observer_); }

  // Used for the listener and for Sql() alike, so both work on the same database folder.
  db::EngineOptions Engine() const { return db::EngineOptions{"embedded", kPassword, folder_.path() / "Databases"}; }

  // Where the listener connects, as a "Server<n>" section gives it.
  void SetServer(const std::string& address, const std::string& server_name, const std::string& alias) {
    options_.tcpip_address = address;
    options_.tcpip_port = 16000;
    options_.server_name = server_name;
    options_.alias = alias;
    // One empty part is enough to make the section incomplete. An alias that is given but unknown
    // still counts as complete, and the listener then tries to connect.
    options_.complete = !address.empty() && !server_name.empty() && !alias.empty();
    options_.connect.address = address;
    options_.connect.port = 16000;
    options_.connect.server_name = server_name + "@" + address;
  }

  // Copies nothing back: options_ must be set before this call. Each call opens an engine of its
  // own, while all listeners of a test share events_.
  std::unique_ptr<TriggerLogListener> Listener() {
    return std::make_unique<TriggerLogListener>(options_,
                                                std::make_unique<CountingEngine>(db::OpenEngine(Engine()), events_));
  }
  // Runs the statement in a session of its own, so to a running listener the change comes from
  // another connection.
  void Sql(const std::string& text) {
    auto session = db::OpenEngine(Engine())->CreateSession();
    db::ConnectParams params;
    params.user_name = db::kServiceLoginName;
    params.password = kPassword;
    session->Connect(params);
    auto query = session->OpenDatabase("Demo")->CreateQuery();
    query->SetSQL(text);
    query->ExecSQL();
  }

  vlqz::testing::TestFolder folder_;
  ListenerOptions options_;
  Events events_;
  int observer_ = -1;
};

TEST_F(TriggerLogListenerTest, TheHundredAndTwentyFirstQuietTickForcesAPassAndAFailedPassRestartsTheCount) {
  // With a tick about every millisecond, 121 ticks take roughly 0.12 s, so three forced passes fit
  // well within WaitFor's 10 s.
  options_.check_interval = std::chrono::milliseconds(1);
  // Every forced pass posts again only while failures end the pass; with
  // them isolated a forced pass waits for the URL's retry (next test).
  options_.retry.isolate_failures = false;
  // A row whose only URL refuses connections: every pass fails.
  Sql("UPDATE WebHooks SET WebHookURL = 'http://127.0.0.1:1/hook'");
  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (90, '") + kKey + "', 123)");
  auto listener = Listener();
  // Three forced passes enclose two complete stretches of ticks. The stretch before the first one
  // is not used, since it begins with the listener's start.
  ASSERT_TRUE(events_.WaitFor("Forced check for changes to Trigger_logs table", 3)) << events_.Snapshot().size();
  listener.reset();

  // Between two forced passes: exactly 121 changed-tables queries, each
  // pass failing.
  const auto events = events_.Snapshot();
  std::vector<int> quiet_ticks;
  int ticks = 0;
  bool after_forced = false;
  // For the events T, forced, error, 121 times T, forced, error, the first forced label only sets
  // after_forced and zeroes the count; the second one stores 121.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i] == "T") ++ticks;
    if (events[i] == "Forced check for changes to Trigger_logs table") {
      if (after_forced) quiet_ticks.push_back(ticks);
      // Keeps the look at the next event within the list. That event must be the error itself, so
      // no changed-tables query may come between a forced pass and its failure.
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1], "http error - sleeping for a minute");
      after_forced = true;
      ticks = 0;
    }
  }
  // Without this, an empty list would let the loop below pass with nothing checked.
  ASSERT_GE(quiet_ticks.size(), 2u);
  for (int n : quiet_ticks) EXPECT_EQ(n, 121);
}

// With failures isolated, quiet ticks and forced passes leave a failed URL
// alone until its retry is due; a due retry runs a pass without a change.
TEST_F(TriggerLogListenerTest, AFailedUrlIsPostedAgainOnlyWhenItsRetryIsDue) {
  options_.check_interval = std::chrono::milliseconds(1);
  // The first post comes at the start, the second after 400 ms and the third 800 ms later, at
  // about 1.2 s; the listener is stopped after 1.5 s.
  options_.retry.first_delay = std::chrono::milliseconds(400);
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> posts;
  std::vector<std::string> posted_by;  // the label that started each post's pass
  std::string pass_label = "start";
  int retries = 0;
  // Remembers the latest label that starts a pass, so a post logged afterwards is put down to that
  // pass. The lambda refers to locals of the test and must be removed before they go out of scope.
  const int counting = log::AddObserver([&](const log::Entry& e) {
    std::lock_guard lock(mu);
    if (e.label == "CallWebHook - URL") {
      posts.push_back(std::chrono::steady_clock::now());
      posted_by.push_back(pass_label);
    }
    if (e.label == "Retry of failed web hooks") ++retries;
    if (e.label == "Retry of failed web hooks" || e.label == "Forced check for changes to Trigger_logs table" ||
        e.label == "Checking for changes to Trigger_logs table - Tables Changed")
      pass_label = e.label;
  });
  Sql("UPDATE WebHooks SET WebHookURL = 'http://127.0.0.1:1/hook'");
  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (90, '") + kKey + "', 123)");
  auto listener = Listener();
  // Several forced passes (every ~121 ms) fall within the waits of 400 and 800 ms.
  std::this_thread::sleep_for(1500ms);
  // The listener goes first, so that nothing is posted any more when the observer is removed and
  // the lists are read.
  listener.reset();
  log::RemoveObserver(counting);
  std::lock_guard lock(mu);
  ASSERT_EQ(posts.size(), 3u) << "attempts at 0, ~0.4 and ~1.2 s, none on the forced passes between";
  const auto gap = [&](std::size_t i) { return std::chrono::duration<double>(posts[i] - posts[i - 1]).count(); };
  // The bounds leave room for scheduling around the 0.4 s wait, and those for gap(2) do so around
  // 0.8 s.
  EXPECT_GE(gap(1), 0.35);
  EXPECT_LE(gap(1), 0.6);
  EXPECT_GE(gap(2), 0.7);
  EXPECT_LE(gap(2), 1.0);
  // Each retry is a pass of its own, without a change; only a forced pass
  // that starts just as the retry falls due (it checks the URL a moment
  // after the tick asked) posts it in its place.
  for (std::size_t i = 1; i < posted_by.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(posted_by[i] == "Retry of failed web hooks" ||
                posted_by[i] == "Forced check for changes to Trigger_logs table")
        << posted_by[i];
  }
  // Two posts follow the first, so at most two retry passes are expected. A forced pass may stand
  // in for one of them, but not for both.
  EXPECT_GE(retries, 1);
  EXPECT_LE(retries, 2);
}

TEST_F(TriggerLogListenerTest, ALostConnectionReportedAnywhereReconnectsAndOtherDatabaseErrorsAreHandled) {
  auto listener = Listener();
  // Waits until the listener is connected and watching, so the lost connection below hits a
  // working one.
  ASSERT_TRUE(events_.WaitFor("Check WebHook Table timer set", 1));
  vlqz::testing::TestFolder reports;
  crash::Install(crash::OptionsFor(crash::RunMode::kService, reports.path()));
  // An empty result means that the error was dealt with without a report; the error that is not a
  // database error must still produce one.
  EXPECT_TRUE(crash::Report(db::LostConnectionError()).empty());
  EXPECT_TRUE(crash::Report(db::DatabaseError(db::kGeneralError, "a failed query")).empty());
  EXPECT_FALSE(crash::Report(vlqz::Error("not a database error")).empty());
  crash::Uninstall();
  ASSERT_TRUE(events_.WaitFor("Demo - Reconnect Successful", 1));
  const auto events = events_.Snapshot();
  auto attempt = std::find(events.begin(), events.end(), "Demo - Attempting Reconnect");
  auto success = std::find(events.begin(), events.end(), "Demo - Reconnect Successful");
  // Also fails when no attempt was logged: attempt is then end(), which is not before success.
  EXPECT_LT(attempt, success);
  // Watching resumes.
  const auto ticks_before = std::count(events.begin(), events.end(), "T");
  // The snapshot was taken after the reconnect, so one tick more than it holds must come from the
  // resumed watching.
  EXPECT_TRUE(events_.WaitFor("T", static_cast<int>(ticks_before) + 1, 5s));
}

TEST_F(TriggerLogListenerTest, AnIncompleteSectionStaysIdle) {
  struct Server {
    const char* address;
    const char* server_name;
    const char* alias;
  };
  for (const auto& server :
       {Server{"", "FenwoldQZ", "Demo"}, Server{"127.0.0.1", "", "Demo"}, Server{"127.0.0.1", "FenwoldQZ", ""}}) {
    SetServer(server.address, server.server_name, server.alias);
    auto listener = Listener();
    EXPECT_TRUE(listener->Idle());
    EXPECT_TRUE(crash::Report(db::LostConnectionError()).empty());  // nothing to reconnect
  }
  EXPECT_TRUE(events_.Snapshot().empty());  // no connection, no tick, no timer
}

TEST_F(TriggerLogListenerTest, AMissingAliasFailsConstruction) {
  // The section is complete, so construction goes on to the alias and throws, instead of leaving
  // an idle listener as an empty alias does.
  SetServer("127.0.0.1", "FenwoldQZ", "NoSuchAlias");
  EXPECT_THROW(Listener(), vlqz::Error);
}

// Two listeners on one alias: the second stands by without a pass, logs
// that once, and takes over with a pass within a lease interval or two of
// the first one's end.
TEST_F(TriggerLogListenerTest, ASecondListenerStandsByUntilTheFirstGoesThenTakesOverWithAPass) {
  // Short enough that the 600 ms of standing by below span about six intervals.
  options_.lease_interval = std::chrono::milliseconds(100);
  options_.retry.isolate_failures = false;
  Events lease;
  const int watching = log::AddObserver([&](const log::Entry& e) {
    for (const char* label : {"Demo - Standing By", "Demo - Delivery Lease Taken", "CallWebHook - URL",
                              "Start check for changes to Trigger_logs table"})
      if (e.label == label) lease.Add(label);
  });
  // A failed ASSERT returns early, so removal is left to a destructor. Declared after lease and
  // before the listeners, it runs once the listeners are gone and while lease still exists.
  struct Unobserve {
    int id;
    ~Unobserve() { log::RemoveObserver(id); }
  } unobserve{watching};
  Sql("UPDATE WebHooks SET WebHookURL = 'http://127.0.0.1:1/hook'");
  // Leaves nothing to post, so the first "CallWebHook - URL" can only come from row 91, inserted
  // later.
  Sql("UPDATE Trigger_logs SET Posted = 1");
  auto first = Listener();
  ASSERT_TRUE(lease.WaitFor("Demo - Delivery Lease Taken", 1));
  // The first listener's start pass must be in the list before the second listener exists; the
  // count of 1 further down then shows that the second ran none.
  ASSERT_TRUE(lease.WaitFor("Start check for changes to Trigger_logs table", 1));
  auto second = Listener();
  ASSERT_TRUE(lease.WaitFor("Demo - Standing By", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // several asks, each refused
  const auto standing = lease.Snapshot();
  EXPECT_EQ(std::count(standing.begin(), standing.end(), "Demo - Standing By"), 1);
  EXPECT_EQ(std::count(standing.begin(), standing.end(), "Demo - Delivery Lease Taken"), 1);
  EXPECT_EQ(std::count(standing.begin(), standing.end(), "Start check for changes to Trigger_logs table"), 1)
      << "the listener standing by ran its start pass";

  // Written after the first listener has gone: only the second can post it.
  first.reset();
  const auto gone = std::chrono::steady_clock::now();
  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (91, '") + kKey + "', 123)");
  // The first listener's lease is already in the count, so the second entry is the takeover.
  ASSERT_TRUE(lease.WaitFor("Demo - Delivery Lease Taken", 2, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - gone, 1s);
  // The URL refuses the connection, so the logged attempt is what counts here, not a delivery.
  EXPECT_TRUE(lease.WaitFor("CallWebHook - URL", 1, 5s)) << "no pass after taking over";
}

}  // namespace
}  // namespace vlqz::webhooks
