// The PostgreSQL server stops for ten seconds under request and web hook
// load, then starts again: the service neither crashes nor hangs a request,
// answers the database error meanwhile, reconnects its listener once a
// second, and once the server is back serves requests again and delivers
// every row written. The test runs a cluster of its own, which it may stop.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/test_folder.h"
#include "host/settings/settings.h"
#include "platform/db/postgres/pg_connection.h"
#include "platform/db/postgres/pg_test_cluster.h"
#include "tests/demo_service.h"
#include "tests/https_client.h"
#include "tests/process.h"
#include "tools/vlqzctl/webhook_sink/sink_process_for_test.h"

namespace vlqz::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "{0B5E0000-0000-4000-8000-000000000008}";  // "Item booked out"

// A PostgreSQL cluster of this test alone (scripts/pg-test-cluster), which
// it may stop and start again on the same port. While the object lives the
// tests' server helpers (pg_test_cluster.h) and so the demo use it.
class PrivateCluster {
 public:
  PrivateCluster() {
    if (const char* dsn = std::getenv("VLQZ_PG_TEST_DSN")) previous_dsn_ = dsn;
    started_ = Script("start");
    if (started_) ::setenv("VLQZ_PG_TEST_DSN", Trimmed(ReadFile(dir_ / "dsn")).c_str(), 1);
  }
  ~PrivateCluster() {
    if (previous_dsn_) {
      ::setenv("VLQZ_PG_TEST_DSN", previous_dsn_->c_str(), 1);
    } else {
      ::unsetenv("VLQZ_PG_TEST_DSN");
    }
    Script("stop");
  }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  bool started() const { return started_; }
  const std::string& output() const { return output_; }
  // Fast shutdown (every connection ended), keeping the data.
  bool Stop() { return Script("pause"); }
  bool Start() { return Script("resume"); }

 private:
  bool Script(const std::string& command) {
    std::string out, err;
    // Never the server of VLQZ_PG_TEST_DSN: a cluster of its own.
    const int rc = RunProgram("/usr/bin/env",
                              {"-u", "VLQZ_PG_TEST_DSN", std::string(VLQZ_SOURCE_DIR) + "/scripts/pg-test-cluster",
                               command, dir_.path().string()},
                              {}, &out, &err);
    output_ += out + err;
    return rc == 0;
  }
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  TestFolder dir_;
  std::optional<std::string> previous_dsn_;
  bool started_ = false;
  std::string output_;
};

class PostgresRecoveryWebHooksTest : public ::testing::Test {
 protected:
  PostgresRecoveryWebHooksTest() : demo_(DemoOptions{DemoEngine::kPostgres, ""}) {}

  void SetUp() override {
    ASSERT_TRUE(cluster_.started()) << cluster_.output();
    ASSERT_TRUE(demo_.Init());
    demo_.OneListener();
    demo_.Sql("UPDATE WebHooks SET WebHookURL = '" + sink_.Url("http") + "'");
    demo_.Sql("UPDATE Trigger_logs SET Posted = TRUE");
  }

  // Declared first: the cluster outlives the demo, whose database goes first.
  PrivateCluster cluster_;
  SinkProcess sink_{{}};
  DemoService demo_;
};

struct Answer {
  Clock::time_point sent, answered;
  int status = 0;
  std::string body;
};

TEST_F(PostgresRecoveryWebHooksTest, AServerStoppedForTenSecondsUnderLoadLosesNoRowAndRequestsRecover) {
  Process service("vlqz-api", {}, demo_.env());
  ASSERT_TRUE(WaitForLog(service, demo_.alias() + " - Delivery Lease Taken", 1, 10s)) << service.Stderr();
  ASSERT_TRUE(demo_.Serving(service));

  std::atomic<bool> done{false};
  std::mutex mu;
  std::vector<Answer> answers;
  std::set<int> written;  // rows whose INSERT the server confirmed

  // Request load: two clients, one paged GET after another.
  auto client = [&] {
    const Headers login = demo_.With(kDemoAliasLogin);
    while (!done) {
      Answer a;
      a.sent = Clock::now();
      HttpsReply reply = Https(demo_.port(), "GET", "/api_v2/companies?PageNo=1&PageSize=10", login);
      a.answered = Clock::now();
      a.status = reply.status;
      a.body = reply.body.substr(0, 300) + reply.error;
      {
        std::lock_guard lock(mu);
        answers.push_back(std::move(a));
      }
      std::this_thread::sleep_for(20ms);
    }
  };
  // Web hook load: one row every 25 ms from a connection of the test's own,
  // which connects again after the outage.
  auto writer = [&] {
    db::postgres::ConnectionTarget target = db::postgres::testing::TestServer();
    target.dbname = demo_.alias();
    target.timeout_ms = 2000;
    std::unique_ptr<db::postgres::PgConnection> c;
    for (int idx = 1000; !done; ++idx) {
      try {
        if (!c || c->Lost()) c = std::make_unique<db::postgres::PgConnection>(target);
        c->Exec("INSERT INTO \"Trigger_logs\" (\"Idx\", \"APIKey\", \"Record_ID\") VALUES (" + std::to_string(idx) +
                ", '" + kKey + "', 123)");
        std::lock_guard lock(mu);
        written.insert(idx);
      } catch (const std::exception&) {
        c.reset();  // not confirmed: it may or may not have been written
      }
      std::this_thread::sleep_for(25ms);
    }
  };
  std::vector<std::thread> load;
  load.emplace_back(client);
  load.emplace_back(client);
  load.emplace_back(writer);
  struct Joiner {
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~Joiner() {
      done = true;
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } joiner{done, load};

  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(cluster_.Stop()) << cluster_.output();
  const auto stopped = Clock::now();
  const std::string reconnect = demo_.alias() + " - Attempting Reconnect";
  const int attempts_before = Count(service.Stderr(), reconnect);
  std::this_thread::sleep_for(10s);
  const int attempts = Count(service.Stderr(), reconnect) - attempts_before;
  // The server accepts connections a little before its start script
  // returns, so only answers given before the start began are known to
  // fall inside the outage.
  const auto restarting = Clock::now();
  ASSERT_TRUE(cluster_.Start()) << cluster_.output();
  const auto restarted = Clock::now();
  EXPECT_TRUE(WaitForLog(service, demo_.alias() + " - Reconnect Successful", 1, 2s))
      << "watching did not resume within 2 s\n"
      << service.Stderr();
  std::this_thread::sleep_for(4s);
  done = true;
  for (auto& t : load) t.join();

  EXPECT_TRUE(service.Running()) << service.Stderr();
  // One attempt a second while the server is away (timer jitter aside).
  EXPECT_GE(attempts, 8) << service.Stderr();
  EXPECT_LE(attempts, 12) << service.Stderr();

  int during = 0, after = 0;
  std::optional<Clock::time_point> first_success;
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.body);
    EXPECT_NE(a.status, 0) << "no answer";
    EXPECT_LT(a.answered - a.sent, 11s) << "a request waited past the connect time-out";
    if (a.sent > stopped + 500ms && a.answered < restarting) {
      ++during;
      // A session that cannot open escapes to the server's 500 with the
      // error's text; a query failing on an open session is the pipeline's
      // 422 with the error array.
      EXPECT_TRUE(a.status == 500 || a.status == 422) << a.status;
      EXPECT_FALSE(a.body.empty());
    }
    if (a.sent > restarted && a.status == 200 && !first_success) first_success = a.answered;
    if (a.sent > restarted + 2s) {
      ++after;
      EXPECT_EQ(a.status, 200);
    }
  }
  EXPECT_GT(during, 10);
  EXPECT_GT(after, 10);
  ASSERT_TRUE(first_success);
  EXPECT_LT(*first_success - restarted, 2s);

  // Every confirmed row arrives, those written before the stop among them.
  ASSERT_FALSE(written.empty());
  std::set<int> missing = written;
  while (!missing.empty()) {
    auto request = sink_.NextRequest(10s);
    if (!request) break;
    const auto at = request->body.find("\"Id\":");
    if (at != std::string::npos) missing.erase(std::stoi(request->body.substr(at + 5)));
  }
  std::ostringstream names;
  for (int id : missing) names << id << " ";
  EXPECT_TRUE(missing.empty()) << "not delivered: " << names.str() << "\n" << service.Stderr();

  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0) << service.Stderr();
}

}  // namespace
}  // namespace vlqz::testing
