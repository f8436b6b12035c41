// Runs the built vlqzctl pg-install against the test cluster on a data
// folder prepared by `vlqzctl init-demo`: the database it makes answers every
// demo stored query as the embedded demo does, the logins work, change
// triggers fire, and a second run changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "base/guid.h"
#include "base/test_folder.h"
#include "data/datetime.h"
#include "host/settings/engine_settings.h"
#include "host/settings/settings.h"
#include "platform/db/demo/demo_database.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/postgres/pg_test_cluster.h"
#include "platform/db/postgres/postgres_engine.h"
#include "platform/db/sql/params_header.h"
#include "tests/process.h"

namespace {

namespace db = vlqz::db;
namespace pg = vlqz::db::postgres;

// The service login password every PostgreSQL test uses (the role is one
// for the whole cluster).
constexpr char kServicePassword[] = "{3C1D7E20-5A4B-4F6C-8D9E-0F1A2B3C4D5E}";

// Each test gets its own database and data folder, but roles belong to the cluster and are shared,
// so the tests cannot assume that a login is missing at the start.
class PgInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = pg::testing::TestServer();
    // substr(1, 8) skips the opening brace: "{3C1D7E20-..." gives "Demo_3C1D7E20". The capital
    // letter also makes sure the name is quoted wherever it is used, since PostgreSQL folds
    // unquoted names to lower case.
    dbname_ = "Demo_" + vlqz::NewGuid().substr(1, 8);
    auto settings = vlqz::settings::Settings::InFolder(data_.path());
    // Written before init-demo runs, which has to leave it as it is: a later test logs in with
    // this same constant.
    settings.file().WriteString(vlqz::settings::kDatabaseSection, vlqz::settings::kServiceLoginPasswordKey,
                                kServicePassword);
    std::string out, err;
    ASSERT_EQ(vlqz::testing::RunProgram("vlqzctl", {"init-demo", "--data-dir", data_.path().string()}, {}, &out, &err),
              0)
        << out << err;
  }
  void TearDown() override {
    // A failing cleanup does not fail the test; the next one uses another database name anyway.
    try {
      pg::PgConnection c(server_);
      // FORCE ends sessions that are still open on the database, which would otherwise block the
      // drop. IF EXISTS covers a test whose install stopped before creating it.
      c.Exec("DROP DATABASE IF EXISTS \"" + dbname_ + "\" WITH (FORCE)");
    } catch (const std::exception&) {
    }
  }

  // Returns the exit status and leaves both output streams in `out`, the error text last.
  // Arguments in `extra` are added at the end, as with --schema-only.
  int Install(std::string* out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "pg-install", "--host", server_.host, "--port",     std::to_string(server_.port), "--dbname",
        dbname_,      "--user", server_.user, "--data-dir", data_.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string err;
    // The password goes through the environment, since the command would otherwise ask for it on
    // standard input.
    const int status = vlqz::testing::RunProgram("vlqzctl", args, {{"PGPASSWORD", server_.password}}, out, &err);
    *out += err;
    return status;
  }

  // Logs in as the given user to the test's database. The session is handed back through the
  // reference because it has to outlive the returned database; callers declare it first, so it is
  // destroyed last.
  std::unique_ptr<db::Database> OpenPostgres(db::Engine& engine, std::unique_ptr<db::Session>& session,
                                             const std::string& user, const std::string& password) {
    session = engine.CreateSession();
    db::ConnectParams p;
    p.address = server_.host;
    p.port = server_.port;
    p.user_name = user;
    p.password = password;
    session->Connect(p);
    return session->OpenDatabase(dbname_);
  }

  pg::ConnectionTarget server_;
  std::string dbname_;
  vlqz::testing::TestFolder data_;
};

// Every column of every row as text, with its name and field type.
std::string Dump(db::Query& q) {
  // Builds a text that two engines can be compared by. The first line holds name:type for each
  // column, so a differing field type shows even where the values print alike.
  vlqz::data::DataSet& rows = q.Open();
  std::string out;
  for (std::size_t c = 0; c < rows.FieldCount(); ++c)
    out += rows.field(c).name + ":" + std::string(vlqz::data::FieldTypeName(rows.field(c).type)) + " ";
  out += "\n";
  for (rows.First(); !rows.Eof(); rows.Next()) {
    // A null prints as "<null>" and an empty string as nothing before the bar, so the two stay
    // distinct: 5, null and "" give "5|<null>||".
    for (std::size_t c = 0; c < rows.FieldCount(); ++c) out += (rows.IsNull(c) ? "<null>" : rows.AsString(c)) + "|";
    out += "\n";
  }
  return out;
}

TEST_F(PgInstallTest, DemoAnswersEveryStoredQueryAsTheEmbeddedDemo) {
  std::string out;
  ASSERT_EQ(Install(&out), 0) << out;
  EXPECT_NE(out.find("demo schema: created"), std::string::npos) << out;
  for (const char* table : {"vlqz.webhook_history", "vlqz.webhook_rows"})
    EXPECT_NE(out.find(std::string("change triggers and relay: created table ") + table), std::string::npos) << out;

  // The embedded side reads the databases that init-demo made in this test's folder, with the same
  // demo login as the PostgreSQL side.
  const auto data_settings = vlqz::settings::Settings::InFolder(data_.path());
  auto embedded_engine = db::embedded::OpenEmbeddedEngine(db::embedded::EmbeddedOptions{
      vlqz::settings::DatabasesFolder(data_settings), vlqz::settings::ServiceLoginPassword(data_settings)});
  auto embedded_session = embedded_engine->CreateSession();
  db::ConnectParams login;
  login.user_name = vlqz::demo::kDemoServerLogin;
  login.password = vlqz::demo::kDemoServerPassword;
  embedded_session->Connect(login);
  auto embedded = embedded_session->OpenDatabase(vlqz::demo::kDemoAlias);

  auto pg_engine = pg::OpenPostgresEngine({});
  std::unique_ptr<db::Session> pg_session;
  auto postgres = OpenPostgres(*pg_engine, pg_session, vlqz::demo::kDemoServerLogin, vlqz::demo::kDemoServerPassword);

  // The stored queries in key order, each with values for its parameters.
  auto list = embedded->CreateQuery();
  list->SetSQL("SELECT IDX, QBESQL FROM QBE ORDER BY IDX");
  vlqz::data::DataSet& stored = list->Open();
  // Guards against a loop that passes because it had no queries to compare.
  ASSERT_EQ(stored.RecordCount(), static_cast<std::size_t>(vlqz::demo::kDemoStoredQueryCount));
  // A date is a number of days, so from + 40 is 10 February 2024 and from + 44 is 14 February.
  const double from = vlqz::data::EncodeDate(2024, 1, 1);
  // Looked up by exact name. "ItemRef" and "Itemref" differ in one letter's case and are two
  // entries with different values.
  const std::map<std::string, std::function<void(vlqz::data::Param&)>> values = {
      {"Barcode", [](vlqz::data::Param& p) { p.SetAsString("BC-123"); }},
      {"Type", [](vlqz::data::Param& p) { p.SetAsInteger(100); }},
      {"ItemRef", [](vlqz::data::Param& p) { p.SetAsInteger(7); }},
      {"BookingRef", [](vlqz::data::Param& p) { p.SetAsString("B-NEW"); }},
      {"Company", [](vlqz::data::Param& p) { p.SetAsInteger(2); }},
      {"StartDate", [&](vlqz::data::Param& p) { p.SetAsDate(from + 40); }},
      {"EndDate", [&](vlqz::data::Param& p) { p.SetAsDate(from + 44); }},
      {"Notes", [](vlqz::data::Param& p) { p.SetAsString("it's new"); }},
      {"MasterID", [](vlqz::data::Param& p) { p.SetAsInteger(1); }},
      {"Itemref", [](vlqz::data::Param& p) { p.SetAsInteger(9); }},
      {"Qty", [](vlqz::data::Param& p) { p.SetAsInteger(3); }},
      {"Rate", [](vlqz::data::Param& p) { p.SetAsFloat(12.5); }},
      {"CompanyID", [](vlqz::data::Param& p) { p.SetAsInteger(1); }},
      {"FromDate", [&](vlqz::data::Param& p) { p.SetAsDate(from); }},
  };
  int compared = 0;
  for (stored.First(); !stored.Eof(); stored.Next()) {
    const std::string sql = stored.AsString("QBESQL");
    SCOPED_TRACE("stored query " + stored.AsString("IDX"));
    auto on_embedded = embedded->CreateQuery();
    auto on_postgres = postgres->CreateQuery();
    // Both queries get the same text, types and values, so a difference in the result comes from
    // the engines or their data.
    for (db::Query* q : {on_embedded.get(), on_postgres.get()}) {
      q->SetSQL(sql);
      // Typed by the query's parameter header, as the stored-query routes do.
      const auto header = vlqz::sql::ReadParamsHeader(sql, vlqz::sql::HeaderTrim::kNameAndType);
      for (auto& p : q->params()) {
        // A parameter that the header does not mention, or gives an unknown type name, keeps the
        // type it had.
        if (auto type = vlqz::sql::HeaderTypeOf(header, p.name())) {
          if (auto t = vlqz::data::FieldTypeFromName(*type)) p.set_type(*t);
        }
        auto it = values.find(p.name());
        // A demo query with a new parameter name ends the test here until a value is added to the
        // map above.
        ASSERT_NE(it, values.end()) << "no value for " << p.name();
        it->second(p);
      }
    }
    std::string expected, actual;
    try {
      // The same queries run in the same order on both sides, so a stored query that changes rows
      // leaves both databases in step for the next one.
      expected = Dump(*on_embedded);
      actual = Dump(*on_postgres);
    } catch (const std::exception& e) {
      // Records the failure and goes on, so one run names each query that throws. The skipped
      // query is missing from `compared`, which the last check notices as well.
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(actual, expected);
    ++compared;
  }
  EXPECT_EQ(compared, vlqz::demo::kDemoStoredQueryCount);
}

TEST_F(PgInstallTest, SecondRunChangesNothingAndTriggersFire) {
  std::string first, second;
  ASSERT_EQ(Install(&first), 0) << first;
  ASSERT_EQ(Install(&second), 0) << second;
  // The steps print "created" for whatever they make, so the missing word covers the database,
  // logins, schema, triggers and relay at once.
  EXPECT_EQ(second.find("created"), std::string::npos) << second;
  EXPECT_NE(second.find("demo schema: kept"), std::string::npos) << second;

  // The service login works with the data folder's password; an insert
  // from one connection shows as a changed table on another.
  auto engine = pg::OpenPostgresEngine({});
  std::unique_ptr<db::Session> watcher_session, writer_session;
  auto watcher = OpenPostgres(*engine, watcher_session, db::kServiceLoginName, kServicePassword);
  auto writer = OpenPostgres(*engine, writer_session, vlqz::demo::kDemoServerLogin, vlqz::demo::kDemoServerPassword);
  auto q = writer->CreateQuery();
  q->SetSQL("INSERT INTO Trigger_logs (APIKey, Record_ID) VALUES (GUID'{0B5E0000-0000-4000-8000-000000000008}', 5)");
  q->ExecSQL();
  q->SetSQL("SELECT Idx FROM Trigger_logs WHERE Record_ID = 5");
  // The copied rows brought their own Idx values, so this also shows that automatic numbering goes
  // on after them and does not start again at 1.
  EXPECT_EQ(q->Open().AsInteger("Idx"), 3);  // after the two seeded rows
  std::vector<std::string> changed;
  // The change reaches the other connection with a delay. Up to 50 tries with pauses of 20 ms
  // allow about one second, and the loop ends at the first answer.
  for (int i = 0; i < 50 && changed.empty(); ++i) {
    changed = watcher->ChangedTables();
    if (changed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Compares the whole list: one table, named once, in its original letter case.
  EXPECT_EQ(changed, std::vector<std::string>{"Trigger_logs"});

  std::string schema_only;
  ASSERT_EQ(Install(&schema_only, {"--schema-only"}), 0) << schema_only;
  // The full install has already made these objects, so the short mode finds nothing left to do.
  EXPECT_NE(schema_only.find("change triggers and relay: kept"), std::string::npos) << schema_only;
}

// The data folder has a service password, so the command gets past that check and fails at its
// first connection. It calls RunProgram directly because Install would pass the right password.
TEST_F(PgInstallTest, WrongPasswordFailsNamingTheServer) {
  std::string out, err;
  const int status =
      vlqz::testing::RunProgram("vlqzctl",
                                {"pg-install", "--host", server_.host, "--port", std::to_string(server_.port),
                                 "--dbname", dbname_, "--user", server_.user, "--data-dir", data_.path().string()},
                                {{"PGPASSWORD", "wrong"}}, &out, &err);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("Login refused for user \"" + server_.user + "\" on " + server_.host), std::string::npos) << err;
}

}  // namespace
