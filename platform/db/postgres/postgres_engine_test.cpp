// The engine contract run against the PostgreSQL engine, and what is the
// PostgreSQL engine's own: logins, connection failures, the dialect on a
// real server, the relay's large payloads.
#include "platform/db/postgres/postgres_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/db/contract/engine_contract.h"
#include "platform/db/postgres/pg_install.h"
#include "platform/db/postgres/pg_pool.h"
#include "platform/db/postgres/pg_test_cluster.h"
#include "platform/db/postgres/pg_values.h"

namespace vlqz::db::postgres {
namespace {

// The service login's password on the test server (every test uses it).
constexpr char kServicePassword[] = "{3C1D7E20-5A4B-4F6C-8D9E-0F1A2B3C4D5E}";

class PostgresTarget : public contract::ContractTarget {
 public:
  PostgresTarget() : database_(kServicePassword) {
    PostgresOptions options;
    options.relay_database = database_.name();  // tests in parallel do not hear each other
    engine_ = OpenPostgresEngine(options);
  }
  Engine& engine() override { return *engine_; }
  ConnectParams ServiceLogin() override { return database_.ServiceLogin(); }
  std::string CreateAlias() override {
    std::string alias = database_.name();
    for (char& c : alias) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return alias;  // matched ignoring case
  }
  void AddServerUser(const std::string& name, const std::string& password) override {
    database_.AddLogin(name, password);
  }
  void BreakAlias(const std::string&) override { database_.TerminateConnections(); }

 private:
  testing::TestDatabase database_;
  std::unique_ptr<Engine> engine_;
};

std::unique_ptr<contract::ContractTarget> MakePostgresTarget() { return std::make_unique<PostgresTarget>(); }

using contract::EngineContract;
INSTANTIATE_TEST_SUITE_P(Postgres, EngineContract, ::testing::Values(&MakePostgresTarget),
                         [](const auto&) { return "postgresql"; });

// A database of the test server with an engine and a service session on it.
class PostgresEngineTest : public ::testing::Test {
 protected:
  PostgresEngineTest() : database_(kServicePassword) {
    options_.relay_database = database_.name();
    engine_ = OpenPostgresEngine(options_);
  }

  std::unique_ptr<Session> Connect() {
    auto session = engine_->CreateSession();
    session->Connect(database_.ServiceLogin());
    return session;
  }
  void Exec(Database& db, const std::string& sql) {
    auto q = db.CreateQuery();
    q->SetSQL(sql);
    q->ExecSQL();
  }

  testing::TestDatabase database_;
  PostgresOptions options_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(PostgresEngineTest, ConnectionFailuresNameHostAndDatabase) {
  const ConnectParams good = database_.ServiceLogin();
  const std::string server = good.address + ":" + std::to_string(good.port);
  struct Case {
    const char* name;
    std::function<void(ConnectParams&, PostgresOptions&)> change;
    int code;
    std::string in_message;
  };
  const Case cases[] = {
      {"wrong password", [](ConnectParams& p, PostgresOptions&) { p.password = "wrong"; }, kLoginRefused,
       "Login refused for user \"Client_Authentication\" on " + server + "/postgres: "},
      {"unknown login database", [](ConnectParams&, PostgresOptions& o) { o.login_database = "NoSuchDatabase"; },
       kGeneralError, server + "/NoSuchDatabase"},
      {"unreachable host", [](ConnectParams& p, PostgresOptions&) { p.port = 1; }, kGeneralError,
       good.address + ":1/postgres"},
      {"TLS required, server without it", [](ConnectParams&, PostgresOptions& o) { o.ssl_mode = "require"; },
       kGeneralError, server + "/postgres"},
      {"unknown TLS mode", [](ConnectParams&, PostgresOptions& o) { o.ssl_mode = "sometimes"; }, kGeneralError,
       server + "/postgres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectParams params = good;
    PostgresOptions options = options_;
    c.change(params, options);
    auto session = OpenPostgresEngine(options)->CreateSession();
    try {
      session->Connect(params);
      ADD_FAILURE() << "connected";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.in_message), std::string::npos) << e.what();
      // One line: libpq's hints on lines of their own are joined.
      EXPECT_EQ(std::string(e.what()).find_first_of("\n\t"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(session->Active());
  }
}

// An alias the server does not have: the message names it and the server.
// A connection may leave its commits to be flushed later (the delivery
// history's); every other connection waits for each commit's flush.
TEST_F(PostgresEngineTest, OnlyAConnectionThatAsksLeavesCommitsUnflushed) {
  for (const bool flush : {true, false}) {
    ConnectionTarget target = testing::TestServer();
    target.flush_each_commit = flush;
    PgConnection connection(target);
    const Result shown = connection.Run("SHOW synchronous_commit", {});
    ASSERT_EQ(PQntuples(shown.get()), 1);
    EXPECT_STREQ(PQgetvalue(shown.get(), 0, 0), flush ? "on" : "off") << "flush_each_commit " << flush;
  }
}

TEST_F(PostgresEngineTest, UnknownAliasNamesTheAliasAndTheServer) {
  const ConnectParams login = database_.ServiceLogin();
  auto session = Connect();
  try {
    session->OpenDatabase("NoSuchAlias");
    ADD_FAILURE() << "opened";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), kGeneralError);
    EXPECT_STREQ(
        e.what(),
        ("Database alias \"NoSuchAlias\" not found on " + login.address + ":" + std::to_string(login.port)).c_str());
  }
}

// Each database connection reports the tables other connections changed,
// by name, once; its own changes are not reported.
TEST_F(PostgresEngineTest, ChangedTablesNamesEachChangedTableOnce) {
  auto session = Connect();
  auto writer = session->OpenDatabase(database_.name());
  Exec(*writer, "CREATE TABLE Hooks (Id INTEGER PRIMARY KEY AUTOINCREMENT, URL VARCHAR(100))");
  Exec(*writer, "CREATE TABLE Trigger_logs (Idx INTEGER PRIMARY KEY, Posted BOOLEAN)");
  auto watcher = session->OpenDatabase(database_.name());
  Exec(*writer, "INSERT INTO Hooks (URL) VALUES ('a'); INSERT INTO Hooks (URL) VALUES ('b')");
  Exec(*writer, "INSERT INTO trigger_logs (Idx) VALUES (1)");
  Exec(*watcher, "UPDATE Hooks SET URL = 'c'");
  std::vector<std::string> changed;
  for (int i = 0; i < 50 && changed.size() < 2; ++i) {
    for (auto& name : watcher->ChangedTables()) changed.push_back(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{"Hooks", "Trigger_logs"}));
  EXPECT_TRUE(watcher->ChangedTables().empty());
}

TEST_F(PostgresEngineTest, RepeatedStatementsRunPrepared) {
  auto session = Connect();
  auto db = session->OpenDatabase(database_.name());
  Exec(*db, "CREATE TABLE Item (Itemref INTEGER PRIMARY KEY, Barcode VARCHAR(30))");
  auto q = db->CreateQuery();
  for (int i = 0; i < 3; ++i) {
    q->SetSQL("SELECT Barcode FROM Item WHERE Itemref = :ID");
    q->ParamByName("ID").SetAsInteger(i);
    q->Open();
  }
  q->SetSQL("SELECT count(*) AS N FROM pg_prepared_statements WHERE statement LIKE '%Barcode%'");
  EXPECT_EQ(q->Open().AsInteger("N"), 1);
}

// A table's lock time-out is a setting of the connection; one first set in
// a transaction that was rolled back went with it, and is set again.
TEST_F(PostgresEngineTest, ATablesLockTimeoutOutlivesARolledBackTransaction) {
  auto session = Connect();
  auto db = session->OpenDatabase(database_.name());
  Exec(*db, "CREATE TABLE Item (Itemref INTEGER PRIMARY KEY, Barcode VARCHAR(30))");
  auto table = db->CreateTable();
  table->SetTableName("Item");
  table->SetTimeout(1234);
  auto lock_timeout = [&] {
    auto q = db->CreateQuery();
    q->SetSQL("SELECT current_setting('lock_timeout') AS T");
    return q->Open().AsString("T");
  };
  db->StartTransaction();
  table->Open();
  EXPECT_EQ(lock_timeout(), "1234ms");
  db->Rollback();
  table->Open();
  EXPECT_EQ(lock_timeout(), "1234ms");
}

// A message above NOTIFY's 8000-byte limit goes through the payload table;
// promiscuous clients hear themselves, others do not.
TEST_F(PostgresEngineTest, RelayCarriesLargeMessagesAndListsItsClients) {
  constexpr char kId[] = "{0B5E0000-0000-4000-8000-0000000000C2}";
  auto session = Connect();
  struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<RelayMessage> messages;
    void Add(const RelayMessage& m) {
      std::lock_guard lock(mu);
      messages.push_back(m);
      cv.notify_all();
    }
    std::vector<RelayMessage> WaitFor(std::size_t n) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return messages.size() >= n; });
      return messages;
    }
  } quiet_inbox, loud_inbox;
  auto quiet = session->CreateRelayClient();
  quiet->SetDescription("quiet");
  quiet->Activate(nullptr, [&](const RelayMessage& m) { quiet_inbox.Add(m); });
  auto loud = session->CreateRelayClient();
  loud->SetPromiscuous(true);
  loud->SetDescription("loud");
  loud->Activate(nullptr, [&](const RelayMessage& m) { loud_inbox.Add(m); });

  std::string text(20000, 'x');
  text[7] = '|';
  std::string bytes(9000, '\0');
  bytes[8999] = '\xff';
  quiet->Broadcast(kId, text, bytes);
  loud->Broadcast(kId, "small", "");

  const auto heard = loud_inbox.WaitFor(2);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].sender, quiet->Guid());
  EXPECT_EQ(heard[0].message_id, kId);
  EXPECT_EQ(heard[0].text, text);
  EXPECT_EQ(heard[0].bytes, bytes);
  EXPECT_EQ(heard[1].sender, loud->Guid());
  const auto quiet_heard = quiet_inbox.WaitFor(1);
  ASSERT_EQ(quiet_heard.size(), 1u);
  EXPECT_EQ(quiet_heard[0].text, "small");

  quiet->SetDescription("still quiet");
  std::vector<std::string> listed;
  for (const auto& info : loud->RegisteredClients()) listed.push_back(info.guid + " " + info.description);
  EXPECT_EQ(listed, (std::vector<std::string>{quiet->Guid() + " still quiet", loud->Guid() + " loud"}));
  quiet->Deactivate();
  EXPECT_EQ(loud->RegisteredClients().size(), 1u);
  EXPECT_THROW(quiet->Broadcast(kId, "", ""), RelayError);
}

// The pid in a relay client's row: the server process of its listening
// connection. A silent client's row is written once it has been active for
// a moment: waited for, 5 s at most.
std::string ListeningPid(testing::TestDatabase& database, const RelayClient& relay,
                         std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Result r = database.admin().Run("SELECT pid::text FROM vlqz.relay_clients WHERE guid = $1",
                                    {PgValue{false, relay.Guid(), 0, false}});
    if (PQntuples(r.get()) == 1) return PQgetvalue(r.get(), 0, 0);
    if (std::chrono::steady_clock::now() > deadline) return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Rows of vlqz.relay_clients: how many exist, and how many were ever
// inserted (every insert draws the next value of the rows' sequence, at
// once and for good).
struct RelayRows {
  long long now;
  long long inserted;
};
RelayRows CountRelayRows(testing::TestDatabase& database) {
  Result r = database.admin().Run(
      "SELECT (SELECT count(*) FROM vlqz.relay_clients),"
      " (SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM vlqz.relay_clients_seq_seq)");
  return {std::atoll(PQgetvalue(r.get(), 0, 0)), std::atoll(PQgetvalue(r.get(), 0, 1))};
}

// A relay client per request that sends nothing writes nothing: its row
// would be written only once it had been active for a while. A client that
// stays is listed by every process after that lag, and its row goes when it
// is deactivated; this process lists its own clients at once.
TEST_F(PostgresEngineTest, OnlyRelayClientsThatStayOrSendAreWrittenDown) {
  auto session = Connect();
  auto staying = session->CreateRelayClient();
  staying->SetDescription("staying");
  staying->Activate(nullptr, [](const RelayMessage&) {});
  ASSERT_FALSE(ListeningPid(database_, *staying).empty());  // listener started, its row written
  const RelayRows before = CountRelayRows(database_);
  EXPECT_EQ(before.now, 1);

  for (int i = 0; i < 50; ++i) {
    auto brief = session->CreateRelayClient();
    brief->SetDescription("brief");
    brief->Activate(nullptr, nullptr);
    std::vector<std::string> listed;
    for (const auto& info : staying->RegisteredClients()) listed.push_back(info.description);
    ASSERT_EQ(listed, (std::vector<std::string>{"staying", "brief"})) << i;
    brief->Deactivate();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the lag and the listener's next look
  const RelayRows after = CountRelayRows(database_);
  EXPECT_EQ(after.now, 1);
  EXPECT_EQ(after.inserted, before.inserted) << "a brief silent client wrote its row";

  staying->Deactivate();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (CountRelayRows(database_).now != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(CountRelayRows(database_).now, 0) << "a deactivated client's row stayed";
}

// A relay client per request would otherwise cost a connection start, a
// LISTEN and a thread each: the clients of a process share one listening
// connection, kept between them, and their own connections go back to the
// pool without the relay's channel.
TEST_F(PostgresEngineTest, RelayClientsShareOneListeningConnection) {
  auto session = Connect();
  auto first = session->CreateRelayClient();
  auto second = session->CreateRelayClient();
  first->Activate(nullptr, [](const RelayMessage&) {});
  second->Activate(nullptr, [](const RelayMessage&) {});
  const std::string listening = ListeningPid(database_, *first);
  ASSERT_FALSE(listening.empty());
  EXPECT_EQ(ListeningPid(database_, *second), listening);
  first->Deactivate();
  second->Deactivate();

  auto next = session->CreateRelayClient();
  next->Activate(nullptr, [](const RelayMessage&) {});
  EXPECT_EQ(ListeningPid(database_, *next), listening) << "the listening connection was not kept";
  next->Deactivate();

  // The clients' own connections serve the next users of the database.
  std::vector<std::unique_ptr<Database>> databases;
  for (int i = 0; i < 2; ++i) {
    databases.push_back(session->OpenDatabase(database_.name()));
    auto q = databases.back()->CreateQuery();
    q->SetSQL(
        "SELECT pg_backend_pid()::text AS P,"
        " coalesce((SELECT string_agg(c, ',' ORDER BY c) FROM pg_listening_channels() c), '') AS L");
    auto& rows = q->Open();
    EXPECT_NE(rows.AsString("P"), listening);
    EXPECT_EQ(rows.AsString("L"), kChangesChannel);
  }
}

// When the server ends the shared listening connection, its clients hear
// nothing more; the next activation starts a new listener that hears.
TEST_F(PostgresEngineTest, ARelayListenerWhoseConnectionEndsIsStartedAgain) {
  constexpr char kId[] = "{0B5E0000-0000-4000-8000-0000000000C3}";
  auto session = Connect();
  auto before = session->CreateRelayClient();
  before->Activate(nullptr, [](const RelayMessage&) {});
  const std::string old_pid = ListeningPid(database_, *before);
  before->Deactivate();
  database_.admin().Run("SELECT pg_terminate_backend($1::integer)", {PgValue{false, old_pid, 0, false}});

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> heard;
  auto listener = session->CreateRelayClient();
  // The listener's thread notices the end when the server closes the
  // socket; an activation just before that may still join the old one,
  // which writes no row any more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    listener->Activate(nullptr, [&](const RelayMessage& m) {
      std::lock_guard lock(mu);
      heard.push_back(m.text);
      cv.notify_all();
    });
    const std::string pid = ListeningPid(database_, *listener, std::chrono::seconds(1));
    if ((!pid.empty() && pid != old_pid) || std::chrono::steady_clock::now() > deadline) break;
    listener->Deactivate();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(ListeningPid(database_, *listener), old_pid);

  auto sender = session->CreateRelayClient();
  sender->Activate(nullptr, nullptr);
  sender->Broadcast(kId, "after the end", "");
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !heard.empty(); }));
  EXPECT_EQ(heard, std::vector<std::string>{"after the end"});
}

// The catalogue is read once and kept; a table another connection creates
// afterwards is found all the same, in any letter case.
TEST_F(PostgresEngineTest, TablesCreatedElsewhereAreFoundAtOnce) {
  auto reader_session = Connect();
  auto reader = reader_session->OpenDatabase(database_.name());
  auto q = reader->CreateQuery();
  q->SetSQL("SELECT count(*) AS N FROM pg_class");
  q->Open();  // the catalogue is read now
  auto writer_session = Connect();
  auto writer = writer_session->OpenDatabase(database_.name());
  Exec(*writer, "CREATE TABLE FreshTable (Id INTEGER PRIMARY KEY, Label VARCHAR(10))");
  Exec(*writer, "INSERT INTO FreshTable (Id, Label) VALUES (1, 'x')");
  q->SetSQL("SELECT label FROM freshtable");
  const auto& rows = q->Open();
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.field(0).name, "Label");
  EXPECT_EQ(rows.field(0).source_table, "FreshTable");
  EXPECT_EQ(rows.AsString("Label"), "x");
}

// A script's statements after one that creates a table are translated
// against the new table, though the script as a whole is translated once
// and kept for the next run of the same text.
TEST_F(PostgresEngineTest, AScriptUsesTheTableItCreates) {
  auto session = Connect();
  auto db = session->OpenDatabase(database_.name());
  auto q = db->CreateQuery();
  q->SetSQL(
      "CREATE TABLE MixedCase (Id INTEGER PRIMARY KEY, Label VARCHAR(10));"
      " INSERT INTO mixedcase (id, label) VALUES (:N, 'x'); SELECT label FROM MIXEDCASE");
  q->ParamByName("N").SetAsInteger(1);
  const auto& rows = q->Open();
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.field(0).name, "Label");
  EXPECT_EQ(rows.AsString("Label"), "x");

  // The same text again: the kept translation of the first statement now
  // meets an existing table.
  EXPECT_THROW(q->Open(), DatabaseError);
  auto again = db->CreateQuery();
  again->SetSQL("INSERT INTO mixedcase (id, label) VALUES (:N, 'y'); SELECT label FROM MIXEDCASE ORDER BY id");
  again->ParamByName("N").SetAsInteger(2);
  EXPECT_EQ(again->Open().RecordCount(), 2u);
}

// Without a relay database set, a session's relay clients belong to the
// database it opened last.
TEST_F(PostgresEngineTest, RelayFollowsTheDatabaseTheSessionOpened) {
  auto engine = OpenPostgresEngine({});
  auto session = engine->CreateSession();
  session->Connect(database_.ServiceLogin());
  auto db = session->OpenDatabase(database_.name());
  auto relay = session->CreateRelayClient();
  relay->SetDescription("follows");
  relay->Activate(nullptr, nullptr);
  relay->Broadcast("{0B5E0000-0000-4000-8000-0000000000C4}", "", "");  // lists it at once
  auto q = db->CreateQuery();
  q->SetSQL("SELECT count(*) AS N FROM vlqz.relay_clients WHERE description = 'follows'");
  EXPECT_EQ(q->Open().AsInteger("N"), 1);
  relay->Deactivate();
}

// A database without the relay's tables: activation fails and says how to
// install them; the client stays inactive and may try again.
TEST_F(PostgresEngineTest, RelayWithoutItsTablesSaysHowToInstallThem) {
  database_.admin().Exec("DROP SCHEMA vlqz CASCADE");
  auto session = Connect();
  auto relay = session->CreateRelayClient();
  try {
    relay->Activate(nullptr, nullptr);
    ADD_FAILURE() << "activated";
  } catch (const RelayError& e) {
    EXPECT_NE(std::string(e.what()).find("vlqzctl pg-install --schema-only"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(database_.name()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(relay->Active());
  InstallReport report;
  InstallRelayObjects(database_.admin(), report);
  EXPECT_NO_THROW(relay->Activate(nullptr, nullptr));
  EXPECT_TRUE(relay->Active());
}

// What one login leaves behind, as the next login with the same
// credentials sees it on the pooled connection.
TEST_F(PostgresEngineTest, PooledConnectionsCarryNoSessionState) {
  const auto run = [&](const std::string& sql) {
    auto session = Connect();
    auto db = session->OpenDatabase(database_.name());
    auto q = db->CreateQuery();
    q->SetSQL(sql);
    return q->Open().AsString("V");
  };
  {
    auto session = Connect();
    auto db = session->OpenDatabase(database_.name());
    Exec(*db, "CREATE TABLE Item (Itemref INTEGER PRIMARY KEY AUTOINCREMENT, Barcode VARCHAR(30))");
  }
  const std::string pid = run("SELECT pg_backend_pid() AS V");
  {
    auto session = Connect();
    auto db = session->OpenDatabase(database_.name());
    Exec(*db, "SET statement_timeout = 4321");
    Exec(*db, "CREATE TEMP TABLE scratch (x integer)");
    Exec(*db, "INSERT INTO Item (Barcode) VALUES ('a')");
    Exec(*db, "SELECT pg_advisory_lock(42)");
  }
  EXPECT_EQ(run("SELECT pg_backend_pid() AS V"), pid);  // the same connection, reused
  EXPECT_EQ(run("SELECT current_setting('statement_timeout') AS V"), "0");
  EXPECT_EQ(run("SELECT count(*) AS V FROM pg_class WHERE relname = 'scratch'"), "0");
  // Advisory locks of this database only: other tests share the server.
  EXPECT_EQ(run("SELECT count(*) AS V FROM pg_locks WHERE locktype = 'advisory'"
                " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())"),
            "0");
  EXPECT_THROW(run("SELECT (SELECT LASTAUTOINC FROM #dummy) AS V"), DatabaseError);  // no key of another login

  // State the reset cannot undo: the connection is not kept.
  {
    auto session = Connect();
    auto db = session->OpenDatabase(database_.name());
    Exec(*db, "PREPARE mine AS SELECT 1");
  }
  EXPECT_EQ(run("SELECT count(*) AS V FROM pg_prepared_statements WHERE name = 'mine'"), "0");
}

// A connection that ran only statements declared session-neutral goes back
// to the pool without its reset: the declaration is the caller's promise.
// (The statement here breaks that promise on purpose, so that the skipped
// reset shows; the system declares only its own fixed reads.)
TEST_F(PostgresEngineTest, SessionNeutralStatementsSpareTheReset) {
  const auto run = [&](const std::string& sql, bool neutral) {
    auto session = Connect();
    auto db = session->OpenDatabase(database_.name());
    auto q = db->CreateQuery();
    q->SetSQL(sql);
    if (neutral) q->DeclareSessionNeutral();
    return q->Open().AsString("V");
  };
  const std::string pid = run("SELECT pg_backend_pid()::text AS V", true);
  run("SELECT set_config('statement_timeout', '4321', false) AS V", true);
  EXPECT_EQ(run("SELECT current_setting('statement_timeout') || ' ' || pg_backend_pid() AS V", true),
            "4321ms " + pid);
  // Undeclared, the same statement is reset away; SetSQL takes a
  // declaration back.
  run("SELECT set_config('statement_timeout', '4321', false) AS V", false);
  EXPECT_EQ(run("SELECT current_setting('statement_timeout') || ' ' || pg_backend_pid() AS V", false), "0 " + pid);
  {
    auto session = Connect();
    auto db = session->OpenDatabase(database_.name());
    auto q = db->CreateQuery();
    q->SetSQL("SELECT 1 AS V");
    q->DeclareSessionNeutral();
    q->SetSQL("SELECT set_config('statement_timeout', '999', false) AS V");
    q->Open();
  }
  EXPECT_EQ(run("SELECT current_setting('statement_timeout') AS V", false), "0");
}

// A session gives its own connection back to the pool once it has opened
// its database, and takes one again when it needs it.
TEST_F(PostgresEngineTest, ASessionHoldsOnlyItsDatabasesConnectionOnceItIsOpen) {
  auto session = Connect();
  const std::size_t idle = IdleConnections();
  auto db = session->OpenDatabase(database_.name());  // no idle connection of its own before
  EXPECT_EQ(IdleConnections(), idle + 1);
  EXPECT_TRUE(session->Active());
  auto q = db->CreateQuery();
  q->SetSQL("SELECT 1 AS V");
  EXPECT_EQ(q->Open().AsInteger("V"), 1);

  // A list of aliases takes the session's connection back; opening a
  // database gives it back again.
  const std::vector<std::string> names = session->AliasNames();
  EXPECT_NE(std::find(names.begin(), names.end(), database_.name()), names.end());
  EXPECT_EQ(IdleConnections(), idle);  // the session's own connection is back in use
  db.reset();
  auto again = session->OpenDatabase(database_.name());
  EXPECT_EQ(IdleConnections(), idle + 1);

  session->Disconnect();
  EXPECT_FALSE(session->Active());
  EXPECT_THROW(session->OpenDatabase(database_.name()), DatabaseError);
}

// The caller hears of a session's first new connection (a long wait it may
// move its other work away from) once; a session served from kept
// connections only does not call it.
TEST_F(PostgresEngineTest, OnlyANewConnectionCallsTheLongWaitHook) {
  database_.AddLogin("HookUser", "secret");
  ConnectParams params = database_.ServiceLogin();
  params.user_name = "HookUser";
  params.password = "secret";
  int calls = 0;
  params.before_long_wait = [&calls] { ++calls; };
  const auto run = [&] {
    auto session = engine_->CreateSession();
    session->Connect(params);
    auto db = session->OpenDatabase(database_.name());  // a second new connection, the first for this database
    auto q = db->CreateQuery();
    q->SetSQL("SELECT 1 AS V");
    EXPECT_EQ(q->Open().AsInteger("V"), 1);
  };
  run();
  EXPECT_EQ(calls, 1);
  run();  // both connections kept
  EXPECT_EQ(calls, 1);
}

TEST_F(PostgresEngineTest, PoolNeverServesAnotherPasswordOrLogin) {
  database_.AddLogin("PoolUser", "first");
  ConnectParams params = database_.ServiceLogin();
  params.user_name = "PoolUser";
  params.password = "first";
  engine_->CreateSession()->Connect(params);  // now pooled
  params.password = "second";
  try {
    engine_->CreateSession()->Connect(params);
    ADD_FAILURE() << "a wrong password was served from the pool";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), kLoginRefused);
  }
  database_.AddLogin("PoolUser", "second");  // the new password works at once
  EXPECT_NO_THROW(engine_->CreateSession()->Connect(params));
}

// Pooled connections the server ended while idle are replaced on first use.
TEST_F(PostgresEngineTest, DeadPooledConnectionIsReplacedOnce) {
  {
    auto session = Connect();
    auto db = session->OpenDatabase(database_.name());
    Exec(*db, "CREATE TABLE Item (Itemref INTEGER PRIMARY KEY, Barcode VARCHAR(30))");
  }
  database_.TerminateConnections();
  auto session = Connect();
  auto db = session->OpenDatabase(database_.name());
  auto q = db->CreateQuery();
  q->SetSQL("SELECT count(*) AS N FROM Item");
  EXPECT_EQ(q->Open().AsInteger("N"), 0);
  // Once a connection has served, losing it is the caller's to handle.
  database_.TerminateConnections();
  try {
    q->Open();
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), kLostConnection);
  }
}

// A dead pooled connection whose first statement is a LISTEN (one the relay
// used, now opened as a database) is replaced too, as after a server
// restart.
TEST_F(PostgresEngineTest, DeadPooledConnectionIsReplacedOnItsFirstListen) {
  auto session = Connect();
  {
    auto relay = session->CreateRelayClient();
    relay->Activate(nullptr, nullptr);
    relay->Deactivate();
  }  // its connections to the database are pooled, not listening for changes
  database_.TerminateConnections();
  std::unique_ptr<Database> db;
  ASSERT_NO_THROW(db = session->OpenDatabase(database_.name()));
  EXPECT_NO_THROW(db->ChangedTables());
}

// Leases are advisory locks that other programs see under a fixed key.
TEST_F(PostgresEngineTest, ALeaseIsAnAdvisoryLockUnderAStableKey) {
  EXPECT_EQ(LeaseLockKey("Server1"), LeaseLockKey("Server1"));
  EXPECT_NE(LeaseLockKey("Server1"), LeaseLockKey("Server2"));
  auto session = Connect();
  auto db = session->OpenDatabase(database_.name());
  ASSERT_TRUE(db->TryTakeLease("Server1"));
  Result r = database_.admin().Run(
      "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted"
      " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())"
      " AND ((classid::bigint << 32) | objid::bigint) = $1",
      {PgValue{false, std::to_string(LeaseLockKey("Server1")), kInt8Oid, false}});
  EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), "1");
}

}  // namespace
}  // namespace vlqz::db::postgres
