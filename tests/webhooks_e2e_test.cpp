// Runs the built service with web hook listeners on a fresh demo folder and
// the web hook sink, and drives them as the desktop application would: rows
// written to "Trigger_logs" by another process, relay messages, a database
// file that goes away and comes back.
#include <gtest/gtest.h>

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

namespace vlqz::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kKey[] = "{0B5E0000-0000-4000-8000-000000000008}";  // "Item booked out"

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
  void SetServer(int n, const std::string& alias) {
    settings().SetServer(
        n, settings::ServerSettings{demo_.db_host(), demo_.engine() == DemoEngine::kPostgres ? demo_.db_port() : 16000,
                                    "FenwoldQZ", alias});
  }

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

  // Waits (bounded) until the service's log holds `text` at least `times` times.
  static bool WaitForLog(Process& service, const std::string& text, int times = 1,
                         std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(service.Stderr(), text) >= times) return true;
      if (!service.Running()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  static int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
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

}  // namespace
}  // namespace vlqz::testing
