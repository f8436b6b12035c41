// Runs the built service with web hook listeners on a fresh demo folder and
// the web hook sink, and drives them as the desktop application would: rows
// written to "Trigger_logs" by another process, relay messages, a database
// file that goes away and comes back.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "host/settings/settings.h"
#include "platform/db/postgres/pg_connection.h"
#include "platform/db/postgres/pg_test_cluster.h"
#include "tests/demo_service.h"
#include "tests/https_client.h"
#include "tests/process.h"
#include "tools/vlqzctl/webhook_sink/sink_process_for_test.h"
#include "webhooks/history/delivery_history.h"

namespace vlqz::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kKey[] = "{0B5E0000-0000-4000-8000-000000000008}";       // "Item booked out"
constexpr char kOtherKey[] = "{0B5E0000-0000-4000-8000-000000000041}";  // added by AddOtherKey

// The "Id" of a posted body ("[{"Id":12,..."); -1 without a request.
int IdOf(const std::optional<SinkRequest>& request) {
  if (!request) return -1;
  const auto at = request->body.find("\"Id\":");
  return at == std::string::npos ? -1 : std::stoi(request->body.substr(at + 5));
}

// The demo folder with one web hook listener on the demo alias, on the
// engine the test names.
class WebHooksBase : public ::testing::Test {
 protected:
  explicit WebHooksBase(DemoEngine engine) : demo_(DemoOptions{engine, ""}) {}

  void SetUp() override {
    ASSERT_TRUE(demo_.Init());
    settings().SetServerCount(1);
    SetServer(1, demo_.alias());
  }

  settings::Settings settings() const { return settings::Settings::InFolder(demo_.path()); }
  void SetServer(int n, const std::string& alias) { demo_.SetListener(n, alias); }

  // Runs SQL on an alias (empty: the demo's) from another process; returns
  // what it printed.
  std::string Sql(const std::string& sql, const std::string& alias = "") { return demo_.Sql(sql, alias); }
  void PointWebHooksAt(const std::string& url, const std::string& alias = "") {
    Sql("UPDATE WebHooks SET WebHookURL = '" + url + "'", alias);
  }
  std::string UnpostedRows(const std::string& alias = "") {
    return Sql("SELECT Idx, Record_ID FROM Trigger_logs WHERE Posted = FALSE ORDER BY Idx", alias);
  }
  void SendRelay(const std::vector<std::string>& data) {
    std::vector<std::string> args{"send", "--message-id", kKey};
    args.insert(args.end(), data.begin(), data.end());
    std::string out, err;
    EXPECT_EQ(demo_.Relay(args, &out, &err), 0) << err;
  }

  // Waits (bounded) until every trigger row is marked posted.
  bool AllPosted() {
    for (int i = 0; i < 100; ++i) {
      if (UnpostedRows() == "Idx\tRecord_ID\n") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<Process> StartService() {
    auto service = std::make_unique<Process>("vlqz-api", std::vector<std::string>{}, demo_.env());
    EXPECT_TRUE(WaitForLog(*service, "Check WebHook Table timer set")) << "running: " << service->Running() << "\n"
                                                                       << service->Stderr();
    return service;
  }

  // A second key whose stored query selects trigger rows, posting to `url`.
  void AddOtherKey(const std::string& url) {
    Sql(std::string("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL) VALUES (41, 'Other', 2, '") + kOtherKey +
        "', 'SELECT T.Idx AS Id, T.Record_ID AS RecordID FROM Trigger_logs T')");
    Sql(std::string("INSERT INTO WebHooks (Idx, APIKey, WebHookURL) VALUES (410, '") + kOtherKey + "', '" + url + "')");
  }
  void PointKeyAt(const std::string& key, const std::string& url) {
    Sql("UPDATE WebHooks SET WebHookURL = '" + url + "' WHERE APIKey = '" + key + "'");
  }
  void Trigger(int idx, const std::string& key = kKey) {
    Sql("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (" + std::to_string(idx) + ", '" + key + "', 123)");
  }
  // Runs `vlqzctl hooks ARGS` on the demo folder; returns what it printed.
  std::string Hooks(std::vector<std::string> args) {
    args.insert(args.begin(), "hooks");
    args.insert(args.end(), {"--data-dir", demo_.dir()});
    std::string out, err;
    EXPECT_EQ(RunProgram("vlqzctl", args, demo_.env(), &out, &err), 0) << err;
    return out;
  }
  // (row, attempt, status) of `vlqzctl hooks history --json ARGS`.
  std::vector<std::tuple<int, int, int>> History(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"history", "--json"});
    rapidjson::Document doc;
    const std::string out = Hooks(args);
    doc.Parse(out.c_str());
    std::vector<std::tuple<int, int, int>> attempts;
    if (!doc.IsArray()) {
      ADD_FAILURE() << out;
      return attempts;
    }
    for (const auto& a : doc.GetArray())
      attempts.emplace_back(a["row"].GetInt(), a["attempt"].GetInt(), a["status"].GetInt());
    return attempts;
  }
  std::vector<int> ListedRows(const std::string& what) {
    rapidjson::Document doc;
    const std::string out = Hooks({what, "--json"});
    doc.Parse(out.c_str());
    std::vector<int> rows;
    if (doc.IsArray())
      for (const auto& a : doc.GetArray()) rows.push_back(a["row"].GetInt());
    return rows;
  }

  DemoService demo_;
};

// Tests that run on each engine.
class WebHooksTest : public WebHooksBase, public ::testing::WithParamInterface<DemoEngine> {
 protected:
  WebHooksTest() : WebHooksBase(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Engines, WebHooksTest, ::testing::Values(DemoEngine::kEmbedded, DemoEngine::kPostgres),
                         [](const auto& info) { return EngineName(info.param); });

// Tests of the PostgreSQL server's own failures.
class PostgresWebHooksTest : public WebHooksBase {
 protected:
  PostgresWebHooksTest() : WebHooksBase(DemoEngine::kPostgres) {}

  // Runs SQL as the test server's superuser on the demo database (or the
  // login database), bypassing the dialect and the database's privileges.
  void Admin(const std::string& sql, bool on_demo = false) {
    db::postgres::ConnectionTarget target = db::postgres::testing::TestServer();
    if (on_demo) target.dbname = demo_.alias();
    db::postgres::PgConnection c(target);
    c.Exec(sql);
  }
};

// Tests of what only the embedded engine has: database files.
class EmbeddedWebHooksTest : public WebHooksBase {
 protected:
  EmbeddedWebHooksTest() : WebHooksBase(DemoEngine::kEmbedded) {}
};

TEST_P(WebHooksTest, ANewTriggerRowIsDeliveredWithinASecondAndMarkedPosted) {
  SinkProcess sink({});
  PointWebHooksAt(sink.Url("http"));
  auto service = StartService();

  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (50, '") + kKey + "', 123)");
  auto request = sink.NextRequest(1s);
  ASSERT_TRUE(request) << service->Stderr();
  EXPECT_EQ(request->body.rfind("[{\"Id\":50,\"RecordID\":123,\"Barcode\":\"VQ00123\"", 0), 0u) << request->body;
  EXPECT_TRUE(AllPosted());

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0) << service->Stderr();
}

TEST_F(EmbeddedWebHooksTest, TheTestSwitchPostsTheSampleBodyToTheTestUrl) {
  SinkProcess sink({});
  settings().file().WriteString("WebHooks", "TestURL", sink.Url("http", "/test"));
  Process service("vlqz-api", {"-test"}, demo_.env());
  auto request = sink.NextRequest(10s);
  ASSERT_TRUE(request) << service.Stderr();
  EXPECT_EQ(request->request_line, "POST /test HTTP/1.1");
  EXPECT_EQ(request->body, "[{\"Id\":1093,\"IDX\":1233779,\"xJob\":40386,\"ChangeNarrative\":\"PSP70465: STATUS\"}]");
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
}

TEST_P(WebHooksTest, RelayMessagesFromAnotherProcessBecomeDeliveredRows) {
  SinkProcess sink({});
  PointWebHooksAt(sink.Url("http"));
  auto service = StartService();
  auto send = [&](const std::vector<std::string>& data) { SendRelay(data); };

  send({"--record-id", "123"});
  auto request = sink.NextRequest(5s);
  ASSERT_TRUE(request) << service->Stderr();
  EXPECT_NE(request->body.find("\"RecordID\":123,\"Barcode\":\"VQ00123\""), std::string::npos) << request->body;

  send({"--data-hex", "0001"});
  request = sink.NextRequest(5s);
  ASSERT_TRUE(request) << service->Stderr();
  EXPECT_NE(request->body.find("\"RecordID\":-1,"), std::string::npos) << request->body;

  send({"--data-hex", "0102030405"});
  EXPECT_TRUE(WaitForLog(*service, "Too many bytes")) << service->Stderr();
  EXPECT_TRUE(AllPosted());
  EXPECT_EQ(Sql("SELECT COUNT(*) AS N FROM Trigger_logs"), "N\n4\n");  // 2 seeded + 2 received
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

TEST_P(WebHooksTest, ACallbackBroadcastByTheServiceItselfAddsNoRow) {
  SinkProcess sink({});
  PointWebHooksAt(sink.Url("http"));
  const int port = settings().Port();
  // A stored query whose callback GUID is the key of "Item booked out".
  Sql(std::string("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL, Callback) VALUES (40, 'Touch', 2, "
                  "'{C0FFEE00-0000-4000-8000-000000000040}', "
                  "'SELECT Itemref AS RecordID FROM Item WHERE Itemref = :ItemRef', '") +
      kKey + "')");
  auto service = StartService();
  const Headers headers = demo_.With(kDemoServerLogin);
  auto reply = Https(static_cast<unsigned short>(port), "GET", "/api_v1/GetQBEresults?qbe_id=40&ItemRef=123", headers);
  ASSERT_EQ(reply.status, 200) << reply.body << reply.error;
  ASSERT_TRUE(WaitForLog(*service, "MyMessage: True")) << service->Stderr();
  // A message from another process after it is delivered: the own one was not.
  SendRelay({"--record-id", "300"});
  auto request = sink.NextRequest(5s);
  ASSERT_TRUE(request) << service->Stderr();
  EXPECT_NE(request->body.find("\"RecordID\":300,"), std::string::npos) << request->body;
  EXPECT_TRUE(AllPosted());
  EXPECT_EQ(Sql("SELECT COUNT(*) AS N FROM Trigger_logs"), "N\n3\n");  // 2 seeded + 1 received
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

TEST_P(WebHooksTest, AQuietListenerForcesAPassAndAFailingPassIsRetried) {
  SinkProcess failing({"--status", "500"});
  PointWebHooksAt(failing.Url("http"));
  // Test-only: 2 ms ticks, so 121 quiet ticks take well under a second.
  settings().file().WriteInteger("WebHooks", "TestCheckInterval", 2);
  auto service = StartService();
  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (60, '") + kKey + "', 123)");
  ASSERT_TRUE(failing.NextRequest(5s));  // the change
  ASSERT_TRUE(failing.NextRequest(5s));  // a forced pass, retrying the unposted row
  EXPECT_TRUE(WaitForLog(*service, "Forced check for changes to Trigger_logs table"));
  EXPECT_TRUE(WaitForLog(*service, "http error - sleeping for a minute", 2));
  EXPECT_NE(UnpostedRows().find("60\t123"), std::string::npos);
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

TEST_F(EmbeddedWebHooksTest, ALostDatabaseFileIsReconnectedAndNoRowIsLost) {
  SinkProcess sink({});
  PointWebHooksAt(sink.Url("http"));
  auto service = StartService();
  const fs::path folder = demo_.path() / "Databases";
  const char* suffixes[] = {"", "-wal", "-shm"};

  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (70, '") + kKey + "', 123)");
  ASSERT_TRUE(sink.NextRequest(5s));
  ASSERT_TRUE(AllPosted());  // else the outage would only cause a second delivery
  for (const char* s : suffixes)
    if (fs::exists(folder / (std::string("Demo.db") + s)))
      fs::rename(folder / (std::string("Demo.db") + s), folder / (std::string("Away.db") + s));
  ASSERT_TRUE(WaitForLog(*service, "Demo - Attempting Reconnect", 2)) << service->Stderr();
  // Written while the listener cannot reach the file.
  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (71, '") + kKey + "', 124)", "Away");
  EXPECT_EQ(Count(service->Stderr(), "Reconnect Successful"), 0);
  for (const char* s : suffixes)
    if (fs::exists(folder / (std::string("Away.db") + s)))
      fs::rename(folder / (std::string("Away.db") + s), folder / (std::string("Demo.db") + s));
  ASSERT_TRUE(WaitForLog(*service, "Demo - Reconnect Successful")) << service->Stderr();
  auto request = sink.NextRequest(5s);
  ASSERT_TRUE(request) << service->Stderr();
  EXPECT_NE(request->body.find("\"Id\":71,"), std::string::npos) << request->body;

  // Watching resumes.
  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (72, '") + kKey + "', 125)");
  request = sink.NextRequest(5s);
  ASSERT_TRUE(request) << service->Stderr();
  EXPECT_NE(request->body.find("\"Id\":72,"), std::string::npos) << request->body;
  EXPECT_TRUE(AllPosted());
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

// The server ends the listener's connection and refuses the database for a
// while: the listener reconnects once it may, and a row written meanwhile
// is delivered.
TEST_F(PostgresWebHooksTest, AnEndedConnectionIsReconnectedAndNoRowIsLost) {
  SinkProcess sink({});
  PointWebHooksAt(sink.Url("http"));
  auto service = StartService();
  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (70, '") + kKey + "', 123)");
  ASSERT_TRUE(sink.NextRequest(5s));
  ASSERT_TRUE(AllPosted());  // else the outage would only cause a second delivery

  const std::string database = "\"" + demo_.alias() + "\"";
  const std::string logins = "PUBLIC, \"Client_Authentication\", \"qzapi\"";
  Admin("REVOKE CONNECT ON DATABASE " + database + " FROM " + logins);
  Admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + demo_.alias() +
        "' AND pid <> pg_backend_pid()");
  ASSERT_TRUE(WaitForLog(*service, demo_.alias() + " - Attempting Reconnect", 2)) << service->Stderr();
  // Written while the listener cannot connect.
  Admin(
      std::string("INSERT INTO \"Trigger_logs\" (\"Idx\", \"APIKey\", \"Record_ID\") VALUES (71, '") + kKey + "', 124)",
      true);
  EXPECT_EQ(Count(service->Stderr(), "Reconnect Successful"), 0);
  Admin("GRANT CONNECT ON DATABASE " + database + " TO " + logins);
  ASSERT_TRUE(WaitForLog(*service, demo_.alias() + " - Reconnect Successful")) << service->Stderr();
  auto request = sink.NextRequest(5s);
  ASSERT_TRUE(request) << service->Stderr();
  EXPECT_NE(request->body.find("\"Id\":71,"), std::string::npos) << request->body;

  // Watching resumes: a row from another connection within a second.
  Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (72, '") + kKey + "', 125)");
  request = sink.NextRequest(1s);
  ASSERT_TRUE(request) << service->Stderr();
  EXPECT_NE(request->body.find("\"Id\":72,"), std::string::npos) << request->body;
  EXPECT_TRUE(AllPosted());
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

// A pass claims each row before posting it: a row that another transaction
// holds (another process posting it) is skipped without waiting, and posted
// by a later pass once it is free. Without the claim it would be posted at
// once and its marking would wait for the lock.
TEST_F(PostgresWebHooksTest, ARowHeldByAnotherTransactionIsSkippedUntilItIsFree) {
  SinkProcess sink({});
  PointWebHooksAt(sink.Url("http"));
  Sql("UPDATE Trigger_logs SET Posted = TRUE");
  Trigger(81);
  Trigger(82);
  db::postgres::ConnectionTarget target = db::postgres::testing::TestServer();
  target.dbname = demo_.alias();
  db::postgres::PgConnection holder(target);
  holder.Exec("BEGIN");
  holder.Exec("SELECT 1 FROM \"Trigger_logs\" WHERE \"Idx\" = 81 FOR UPDATE");

  auto service = StartService();  // its start pass meets both rows
  EXPECT_EQ(IdOf(sink.NextRequest(5s)), 82) << service->Stderr();
  EXPECT_FALSE(sink.NextRequest(1500ms)) << "a held row was posted";
  EXPECT_NE(UnpostedRows().find("81\t123"), std::string::npos);

  holder.Exec("COMMIT");
  Trigger(83);  // a change: the next pass
  std::vector<int> got;
  for (int i = 0; i < 2; ++i) got.push_back(IdOf(sink.NextRequest(5s)));
  EXPECT_EQ(got, (std::vector<int>{81, 83})) << service->Stderr();
  EXPECT_TRUE(AllPosted());
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

TEST_F(EmbeddedWebHooksTest, AFailingListenerLeavesTheOthersRunningAndAnIncompleteOneIdle) {
  const fs::path folder = demo_.path() / "Databases";
  fs::copy_file(folder / "Demo.db", folder / "Second.db");
  settings().SetServerCount(4);
  SetServer(2, "NoSuchAlias");
  SetServer(3, "Second");
  settings().SetServer(4, settings::ServerSettings{"127.0.0.1", 16000, "FenwoldQZ", ""});
  SinkProcess sink({});
  PointWebHooksAt(sink.Url("http", "/demo"));
  PointWebHooksAt(sink.Url("http", "/second"), "Second");
  auto service = StartService();
  ASSERT_TRUE(WaitForLog(*service, "Check WebHook Table timer set", 2)) << service->Stderr();
  EXPECT_TRUE(WaitForLog(*service, "Server2: Messaging Session not assigned")) << service->Stderr();
  EXPECT_EQ(Count(service->Stderr(), "Check WebHook Table timer set"), 2);

  for (const char* alias : {"Demo", "Second"}) {
    Sql(std::string("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (80, '") + kKey + "', 123)", alias);
    auto request = sink.NextRequest(5s);
    ASSERT_TRUE(request) << alias << "\n" << service->Stderr();
    EXPECT_EQ(request->request_line,
              std::string("POST /") + (alias == std::string("Demo") ? "demo" : "second") + " HTTP/1.1");
  }
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0) << service->Stderr();
}

// Key A's receiver fails while rows of A and B are written. Isolated (the
// default), every row of B arrives within a second and A's rows follow in
// order once A answers; with IsolateFailures=0 the pass ends at A's row as it
// always did, so B waits too.
TEST_P(WebHooksTest, AFailingReceiverHoldsBackOnlyItsOwnKeyUnlessIsolationIsOff) {
  struct Case {
    const char* isolate;
    bool b_flows;
    int base;  // the case's trigger rows are base .. base+4
  };
  AddOtherKey("http://127.0.0.1:1/unused");
  for (const Case& c : {Case{"1", true, 60}, Case{"0", false, 160}}) {
    SCOPED_TRACE(std::string("IsolateFailures=") + c.isolate);
    SinkProcess failing({"--status", "500"});
    SinkProcess ok({});
    PointKeyAt(kKey, failing.Url("http"));
    PointKeyAt(kOtherKey, ok.Url("http"));
    settings().file().WriteString("WebHooks", "IsolateFailures", c.isolate);
    settings().file().WriteInteger("WebHooks", "MaxRetryDelay", 1);
    Sql("UPDATE Trigger_logs SET Posted = TRUE");
    auto service = StartService();

    const int a1 = c.base, b1 = c.base + 1, b2 = c.base + 2, b3 = c.base + 3, a2 = c.base + 4;
    Trigger(a1);
    ASSERT_EQ(IdOf(failing.NextRequest(5s)), a1) << service->Stderr();
    for (int idx : {b1, b2, b3}) {
      Trigger(idx, kOtherKey);
      if (c.b_flows) {
        EXPECT_EQ(IdOf(ok.NextRequest(1s)), idx) << service->Stderr();
      }
    }
    Trigger(a2);
    if (!c.b_flows) {
      EXPECT_FALSE(ok.NextRequest(1500ms)) << "B went ahead of A's failed row";
    }
    EXPECT_NE(UnpostedRows().find(std::to_string(a1) + "\t123"), std::string::npos);

    PointKeyAt(kKey, ok.Url("http"));  // A answers again
    const std::vector<int> expected = c.b_flows ? std::vector<int>{a1, a2} : std::vector<int>{a1, b1, b2, b3, a2};
    std::vector<int> got;
    for (std::size_t i = 0; i < expected.size(); ++i) got.push_back(IdOf(ok.NextRequest(5s)));
    EXPECT_EQ(got, expected) << service->Stderr();
    EXPECT_TRUE(AllPosted()) << UnpostedRows() << service->Stderr();
    EXPECT_TRUE(WaitForLog(*service, "http error - sleeping for a minute"));

    // Every attempt of A's first row is in the history: failures, then the success.
    std::vector<int> a1_statuses;
    int b_attempts = 0;
    for (const auto& [row, attempt, status] : History()) {
      if (row == a1) a1_statuses.push_back(status);
      if (row == b1 || row == b2 || row == b3) ++b_attempts;
    }
    ASSERT_GE(a1_statuses.size(), 2u);
    EXPECT_EQ(a1_statuses.front(), 500);
    EXPECT_EQ(a1_statuses.back(), 200);
    EXPECT_EQ(b_attempts, 3);  // one success each
    EXPECT_TRUE(ListedRows("pending").empty());
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0);
  }
}

// A receiver that keeps failing under a steady stream of changes gets
// attempts at growing intervals (1 s, 2 s, then the 3 s cap), not one per change.
TEST_P(WebHooksTest, AFailingReceiverIsRetriedAtGrowingIntervalsNotOnEveryChange) {
  SinkProcess failing({"--status", "503"});
  PointWebHooksAt(failing.Url("http"));
  settings().file().WriteInteger("WebHooks", "MaxRetryDelay", 3);
  Sql("UPDATE Trigger_logs SET Posted = TRUE");
  auto service = StartService();
  Trigger(60);
  ASSERT_TRUE(failing.NextRequest(5s)) << service->Stderr();
  std::vector<std::chrono::steady_clock::time_point> at{std::chrono::steady_clock::now()};
  std::atomic<bool> done{false};
  std::thread load([&] {
    for (int idx = 100; !done; ++idx) {
      Trigger(idx);
      std::this_thread::sleep_for(100ms);
    }
  });
  for (int i = 0; i < 4; ++i) {
    auto request = failing.NextRequest(6s);
    if (!request) break;
    EXPECT_EQ(IdOf(request), 60) << "only the key's first row is tried";
    at.push_back(std::chrono::steady_clock::now());
  }
  done = true;
  load.join();
  ASSERT_EQ(at.size(), 5u) << service->Stderr();
  std::vector<double> gaps;
  for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(std::chrono::duration<double>(at[i] - at[i - 1]).count());
  // Waits of 1, 2, 3, 3 s (+-10 %), each ended by a check tick up to 0.5 s later.
  const double low[] = {0.85, 1.75, 2.65, 2.65};
  const double high[] = {1.8, 2.9, 3.9, 3.9};
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_GE(gaps[i], low[i]) << "gap " << i;
    EXPECT_LE(gaps[i], high[i]) << "gap " << i;
  }
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

TEST_P(WebHooksTest, HistoryListsEachAttemptAndRedeliverPostsTheRowAgain) {
  SinkProcess sink({});
  PointWebHooksAt(sink.Url("http"));
  Sql("UPDATE Trigger_logs SET Posted = TRUE");
  auto service = StartService();
  Trigger(50);
  ASSERT_EQ(IdOf(sink.NextRequest(5s)), 50) << service->Stderr();
  ASSERT_TRUE(AllPosted());
  EXPECT_EQ(History(), (std::vector<std::tuple<int, int, int>>{{50, 1, 200}}));

  const std::string out = Hooks({"redeliver", "50"});
  EXPECT_NE(out.find("row 50 of " + demo_.alias() + " queued again"), std::string::npos) << out;
  ASSERT_EQ(IdOf(sink.NextRequest(5s)), 50) << service->Stderr();
  EXPECT_TRUE(AllPosted());
  EXPECT_EQ(History(), (std::vector<std::tuple<int, int, int>>{{50, 1, 200}, {50, 2, 200}}));
  EXPECT_TRUE(ListedRows("pending").empty());
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

TEST_P(WebHooksTest, ARowFailingLongerThanAllowedIsSetAsideAndRedeliverBringsItBack) {
  SinkProcess failing({"--status", "500"});
  SinkProcess ok({});
  PointWebHooksAt(failing.Url("http"));
  settings().file().WriteInteger("WebHooks", "GiveUpAfter", 1);
  settings().file().WriteInteger("WebHooks", "MaxRetryDelay", 1);
  Sql("UPDATE Trigger_logs SET Posted = TRUE");
  auto service = StartService();
  Trigger(70);
  ASSERT_TRUE(failing.NextRequest(5s));
  ASSERT_TRUE(failing.NextRequest(5s));  // the retry, a second later: now set aside
  ASSERT_TRUE(WaitForLog(*service, "Web hook row set aside as failed")) << service->Stderr();
  EXPECT_TRUE(AllPosted()) << "a set-aside row no longer waits";
  EXPECT_EQ(ListedRows("failed"), std::vector<int>{70});
  // The key goes on.
  Trigger(71);
  EXPECT_EQ(IdOf(failing.NextRequest(5s)), 71);

  PointKeyAt(kKey, ok.Url("http"));
  Hooks({"redeliver", "70", "--url", ok.Url("http")});
  std::vector<int> got;
  for (int i = 0; i < 2; ++i) got.push_back(IdOf(ok.NextRequest(5s)));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{70, 71})) << service->Stderr();
  EXPECT_TRUE(AllPosted());
  EXPECT_TRUE(ListedRows("failed").empty());
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

TEST_F(EmbeddedWebHooksTest, TheHistoryIsPrunedAtStartKeepingRecentAttempts) {
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::int64_t day = 24LL * 3600 * 1000;
  {
    auto h = webhooks::OpenSqliteHistory(demo_.path() / webhooks::kHistoryFileName);
    h->Record({"Demo", 1, kKey, "http://old", 0, now_ms - 3 * day, 5, 200, "old"});
    h->Record({"Demo", 2, kKey, "http://recent", 0, now_ms - day, 5, 200, "recent"});
  }
  settings().file().WriteInteger("WebHooks", "HistoryDays", 2);
  auto service = StartService();
  ASSERT_TRUE(WaitForLog(*service, "Web hook history pruned")) << service->Stderr();
  EXPECT_EQ(History(), (std::vector<std::tuple<int, int, int>>{{2, 1, 200}}));
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

}  // namespace
}  // namespace vlqz::testing
