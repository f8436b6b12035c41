// The PostgreSQL server tests run against: the connection string of
// VLQZ_PG_TEST_DSN, else the one in the file VLQZ_PG_TEST_DSN_FILE names
// (written by scripts/pg-test-cluster for the test run). Its login is a
// superuser. There is no fallback: without a server the tests fail.
#ifndef VLQZ_PLATFORM_DB_POSTGRES_PG_TEST_CLUSTER_H_
#define VLQZ_PLATFORM_DB_POSTGRES_PG_TEST_CLUSTER_H_

#include <memory>
#include <string>

#include "platform/db/engine.h"
#include "platform/db/postgres/pg_connection.h"

namespace vlqz::db::postgres::testing {

// The test server's superuser login; throws vlqz::Error naming what is
// missing when no server is configured.
ConnectionTarget TestServer();

// A new database on the test server, owned by the service login (created
// when missing, with `service_password`), with change notification and the
// relay installed. Dropped, its connections ended, on destruction.
class TestDatabase {
 public:
  explicit TestDatabase(const std::string& service_password);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  // A superuser connection to this database.
  PgConnection& admin() { return *admin_; }
  // The service login's connect parameters for the test server.
  ConnectParams ServiceLogin() const;
  // Creates (or sets the password of) a login role.
  void AddLogin(const std::string& name, const std::string& password);
  // Ends every connection to the database but the admin's.
  void TerminateConnections();

 private:
  ConnectionTarget server_;
  std::string service_password_;
  std::string name_;
  std::unique_ptr<PgConnection> postgres_;  // to the login database
  std::unique_ptr<PgConnection> admin_;     // to this database
};

}  // namespace vlqz::db::postgres::testing

#endif  // VLQZ_PLATFORM_DB_POSTGRES_PG_TEST_CLUSTER_H_
