// The engine contract: one table-driven test suite that every database
// engine must pass. An engine's test file instantiates it with a factory:
//
//   INSTANTIATE_TEST_SUITE_P(Embedded, EngineContract,
//                            ::testing::Values(&MakeEmbeddedTarget));
//
// The target gives the suite a fresh place to work (an empty alias) and the
// few engine-specific acts the suite cannot do through the interface.
#ifndef VLQZ_PLATFORM_DB_CONTRACT_ENGINE_CONTRACT_H_
#define VLQZ_PLATFORM_DB_CONTRACT_ENGINE_CONTRACT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/db/engine.h"

namespace vlqz::db::contract {

class ContractTarget {
 public:
  virtual ~ContractTarget() = default;
  virtual Engine& engine() = 0;
  // Credentials of the service login.
  virtual ConnectParams ServiceLogin() = 0;
  // The name of a new, empty alias.
  virtual std::string CreateAlias() = 0;
  virtual void AddServerUser(const std::string& name, const std::string& password) = 0;
  // Makes the alias unreachable under open sessions (removes its file, stops
  // the server, ...).
  virtual void BreakAlias(const std::string& alias) = 0;
};

using TargetFactory = std::unique_ptr<ContractTarget> (*)();

class EngineContract : public ::testing::TestWithParam<TargetFactory> {
 protected:
  void SetUp() override;

  // A connected service session and the alias opened on it.
  std::unique_ptr<Session> Connect();
  std::unique_ptr<Database> OpenAlias(Session& session);
  // Runs a statement through a new query.
  void Exec(Database& db, const std::string& sql);

  std::unique_ptr<ContractTarget> target_;
  std::string alias_;
};

}  // namespace vlqz::db::contract

#endif  // VLQZ_PLATFORM_DB_CONTRACT_ENGINE_CONTRACT_H_
