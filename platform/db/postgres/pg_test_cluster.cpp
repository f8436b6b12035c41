/*
 * Gives each TestDatabase object its own PostgreSQL database and drops it again afterwards.
 * Settings flow from the environment through Dsn and TestServer into the stored target, which both
 * connections are made from. One connection stays on the login database and creates, drops and
 * ends sessions from outside; the other is inside the new database and installs the objects there.
 * Roles belong to the whole server, so they outlive the database and are shared by tests that run
 * at once.
 */
#include "platform/db/postgres/pg_test_cluster.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "base/guid.h"
#include "platform/db/postgres/pg_install.h"
#include "platform/db/sql/pg_dialect.h"
#include "platform/db/sql/statements.h"

namespace vlqz::db::postgres::testing {
namespace {

std::string Dsn() {
  // An empty variable counts as unset, so the file is consulted then too.
  if (const char* dsn = std::getenv("VLQZ_PG_TEST_DSN"); dsn && *dsn) return dsn;
  const char* file = std::getenv("VLQZ_PG_TEST_DSN_FILE");
  if (!file || !*file)
    throw vlqz::Error("No PostgreSQL server for the tests: set VLQZ_PG_TEST_DSN or run them through ctest");
  std::ifstream in(file);
  std::string dsn;
  // Reads the first line alone. A file that cannot be opened also leaves the string empty, so one
  // check covers both cases.
  std::getline(in, dsn);
  if (dsn.empty())
    throw vlqz::Error(std::string("No PostgreSQL server for the tests: ") + file +
                      " is missing or empty (did scripts/pg-test-cluster start fail?)");
  return dsn;
}

// A role that may already exist: tests in parallel create the same ones.
// Concurrent changes of one role may fail ("tuple concurrently updated"):
// tried again a few times.
void EnsureLogin(PgConnection& c, const std::string& name, const std::string& password) {
  for (int attempt = 0;; ++attempt) {
    try {
      // CREATE ROLE has no IF NOT EXISTS, so the block swallows the duplicate error. The ALTER
      // after it sets the password whether the role is new or old.
      c.Exec("DO $$ BEGIN CREATE ROLE " + sql::QuotePgName(name) +
             " LOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$");
      c.Exec("ALTER ROLE " + sql::QuotePgName(name) + " LOGIN PASSWORD " + sql::QuoteText(password));
      return;
    } catch (const PgError&) {
      // Any PgError is retried, up to 11 tries in all, with waits of 20, 40 and so on to 200 ms,
      // about 1.1 seconds together; the last error reaches the caller.
      if (attempt >= 10) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
    }
  }
}

}  // namespace

ConnectionTarget TestServer() {
  const std::string dsn = Dsn();
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(dsn.c_str(), &error);
  if (!options) {
    std::string message = error ? error : "invalid connection string";
    PQfreemem(error);
    throw vlqz::Error("PostgreSQL test server: " + message);
  }
  ConnectionTarget t;
  t.dbname = "postgres";
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    // PQconninfoParse lists all known settings and leaves those absent from the string null, so
    // the defaults in the target survive.
    if (!o->val) continue;
    const std::string key = o->keyword;
    if (key == "host" || key == "hostaddr") t.host = o->val;
    if (key == "port") t.port = static_cast<std::uint16_t>(std::atoi(o->val));
    if (key == "user") t.user = o->val;
    if (key == "password") t.password = o->val;
    if (key == "dbname") t.dbname = o->val;
    if (key == "sslmode") t.ssl_mode = o->val;
  }
  // The value strings belong to the option array, so they are copied into the target before it is
  // freed.
  PQconninfoFree(options);
  return t;
}

TestDatabase::TestDatabase(const std::string& service_password)
    : server_(TestServer()), service_password_(service_password) {
  // Skips the opening brace: {0A1B2C3D-...} gives 0A1B2C3D.
  std::string suffix = NewGuid().substr(1, 8);
  name_ = "Test_" + suffix;  // mixed case: aliases are matched ignoring it
  postgres_ = std::make_unique<PgConnection>(server_);
  // The role must exist before CREATE DATABASE can name it as owner. It also resets the password,
  // so tests sharing a server need to pass the same one.
  EnsureLogin(*postgres_, kServiceLoginName, service_password_);
  postgres_->Exec("CREATE DATABASE " + sql::QuotePgName(name_) + " OWNER " + sql::QuotePgName(kServiceLoginName));
  ConnectionTarget target = server_;
  target.dbname = name_;
  // A PostgreSQL connection is bound to one database, so installing into the new one takes a
  // second connection.
  admin_ = std::make_unique<PgConnection>(target);
  InstallReport report;
  InstallChangeNotification(*admin_, report);
  InstallRelayObjects(*admin_, report);
}

TestDatabase::~TestDatabase() {
  try {
    // Closed first; the drop then runs from the login database, since a session cannot drop the
    // database it is in. FORCE ends whatever sessions remain.
    admin_.reset();
    if (postgres_->Lost()) postgres_ = std::make_unique<PgConnection>(server_);
    postgres_->Exec("DROP DATABASE IF EXISTS " + sql::QuotePgName(name_) + " WITH (FORCE)");
  } catch (const std::exception&) {
    // A database left behind goes with the throwaway cluster.
  }
}

ConnectParams TestDatabase::ServiceLogin() const {
  ConnectParams p;
  p.address = server_.host;
  p.port = server_.port;
  p.server_name = "vlqz-test@" + server_.host;
  p.user_name = kServiceLoginName;
  p.password = service_password_;
  p.timeout_ms = 5000;
  return p;
}

void TestDatabase::AddLogin(const std::string& name, const std::string& password) {
  EnsureLogin(*postgres_, name, password);
}

void TestDatabase::TerminateConnections() {
  // Sent from the login database, so the name filter already leaves this connection out and just
  // the admin's process needs excluding. The server signals the processes, so a connection may
  // still be closing when this returns.
  postgres_->Run(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> $2::integer",
      {PgValue{false, name_, 0, false}, PgValue{false, std::to_string(PQbackendPID(admin_->handle())), 0, false}});
}

}  // namespace vlqz::db::postgres::testing
