// vlqzctl relay with --pg-dbname, run as a process against a database of
// the test cluster: what it sends reaches a client of this process, and it
// lists that client.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/db/postgres/pg_test_cluster.h"
#include "platform/db/postgres/postgres_engine.h"
#include "tests/process.h"

namespace {

namespace db = vlqz::db;
namespace pg = vlqz::db::postgres;

// Checks that a message sent by one process arrives at a relay client in another when both meet
// only in a PostgreSQL database. This process activates its client first, then runs vlqzctl relay
// send and waits for the handler to store the message. The same client stays active for the relay
// clients run, whose output has to name it.
constexpr char kServicePassword[] = "{3C1D7E20-5A4B-4F6C-8D9E-0F1A2B3C4D5E}";
constexpr char kMessageId[] = "{0B5E0000-0000-4000-8000-0000000000C3}";

TEST(VlqzctlRelayOnPostgres, SendsToAndListsTheDatabasesClients) {
  pg::testing::TestDatabase database(kServicePassword);
  const pg::ConnectionTarget server = pg::testing::TestServer();
  pg::PostgresOptions options;
  options.relay_database = database.name();
  auto engine = pg::OpenPostgresEngine(options);
  auto session = engine->CreateSession();
  session->Connect(database.ServiceLogin());
  auto relay = session->CreateRelayClient();
  relay->SetDescription("test listener");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<db::RelayMessage> received;
  relay->Activate(nullptr, [&](const db::RelayMessage& m) {
    std::lock_guard lock(mu);
    received.push_back(m);
    cv.notify_all();
  });

  const std::vector<std::string> where = {"--pg-dbname", database.name(), "--host",
                                          server.host,   "--port",        std::to_string(server.port),
                                          "--user",      server.user};
  const std::map<std::string, std::string> env = {{"PGPASSWORD", server.password}};
  std::vector<std::string> send = {"relay",       "send", "--message-id", kMessageId,
                                   "--record-id", "123",  "--text",       "{\"a\":1}"};
  send.insert(send.end(), where.begin(), where.end());
  std::string out, err;
  ASSERT_EQ(vlqz::testing::RunProgram("vlqzctl", send, env, &out, &err), 0) << out << err;
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message_id, kMessageId);
    EXPECT_EQ(received[0].text, "{\"a\":1}");
    EXPECT_EQ(received[0].bytes, std::string("\0\0\0\x7b", 4));
  }

  // Another process lists a client that has not sent after a short lag:
  // asked again until it does (5 s at most).
  std::vector<std::string> clients = {"relay", "clients"};
  clients.insert(clients.end(), where.begin(), where.end());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    ASSERT_EQ(vlqz::testing::RunProgram("vlqzctl", clients, env, &out, &err), 0) << out << err;
    if (out == relay->Guid() + " test listener\n" || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(out, relay->Guid() + " test listener\n");
  relay->Deactivate();
}

}  // namespace
