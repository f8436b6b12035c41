// Test helper: a fresh demo data folder (made by `vlqzctl init-demo`) with
// its port and environment, the service started on it, SQL run on its
// aliases from another process, and the login header sets it accepts.
#ifndef VLQZ_TESTS_DEMO_SERVICE_H_
#define VLQZ_TESTS_DEMO_SERVICE_H_

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_folder.h"
#include "tests/process.h"

namespace vlqz::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The header sets of the demo folder: where to log in, and one set per kind
// of login (alias user, server user, API key).
inline const Headers kDemoBase = {{"alias", "Demo"}, {"ipaddress", "127.0.0.1"}, {"port", "0"}};
inline const Headers kDemoAliasLogin = {{"target", "alias"}, {"username", "demo"}, {"password", "demo-password"}};
inline const Headers kDemoServerLogin = {
    {"target", "server"}, {"username", "qzapi"}, {"password", "{A1B2C3D4-0002-0001-0003-000000000001}"}};
inline const Headers kDemoApiKeyLogin = {{"target", "apikey"}, {"apikey", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}};

// kDemoBase, then `login`, then `extra`.
Headers DemoHeaders(const Headers& login, const Headers& extra = {});

class DemoService {
 public:
  // A fresh temporary folder, a free port, and the environment that points
  // the programs at them (the live log viewer port set to an unused one).
  DemoService();

  // Fills the folder with `vlqzctl init-demo` for the port.
  ::testing::AssertionResult Init();

  // Starts vlqz-api with `args` in the environment, without waiting.
  std::unique_ptr<Process> Launch(const std::vector<std::string>& args = {}) const;
  // Waits (bounded) until "GET /" answers 200; fails, with the child's
  // stderr, when it exits first or never answers.
  ::testing::AssertionResult Serving(Process& service) const;
  // Launch, then Serving; the service is kept until the object goes.
  ::testing::AssertionResult Start(const std::vector<std::string>& args = {});
  Process* service() const { return service_.get(); }

  // Runs SQL on an alias through `vlqzctl sql`; returns what it printed.
  std::string Sql(const std::string& sql, const std::string& alias = "Demo") const;
  // The row count of `from` (a table, maybe with a WHERE clause).
  int Count(const std::string& from) const;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string dir() const { return dir_.path().string(); }
  unsigned short port() const { return port_; }
  std::map<std::string, std::string>& env() { return env_; }
  const std::map<std::string, std::string>& env() const { return env_; }

 private:
  TestFolder dir_;
  unsigned short port_ = 0;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Process> service_;
};

}  // namespace vlqz::testing

#endif  // VLQZ_TESTS_DEMO_SERVICE_H_
