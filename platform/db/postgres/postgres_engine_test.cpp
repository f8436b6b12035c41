// The engine contract run against the PostgreSQL engine, and what is the
// PostgreSQL engine's own: logins, connection failures, the dialect on a
// real server, the relay's large payloads.
#include "platform/db/postgres/postgres_engine.h"

#include <gtest/gtest.h>

#include "platform/db/contract/engine_contract.h"
#include "platform/db/postgres/pg_test_cluster.h"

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
INSTANTIATE_TEST_SUITE_P(Postgres, EngineContract, ::testing::Values(&MakePostgresTarget));

}  // namespace
}  // namespace vlqz::db::postgres
