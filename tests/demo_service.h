// Test helper: a fresh demo data folder (made by `vlqzctl init-demo`) with
// its port and environment, the service started on it, SQL run on its
// aliases from another process, and the login header sets it accepts.
//
// The demo runs on either engine. On the embedded engine the alias is a
// file in the folder; on PostgreSQL `vlqzctl pg-install` puts the demo into
// a database of its own on the test server (pg_test_cluster.h), dropped
// when the object goes, and the settings choose the engine "postgresql".
// Either way the requests of DemoService::Headers reach the demo alias.
#ifndef VLQZ_TESTS_DEMO_SERVICE_H_
#define VLQZ_TESTS_DEMO_SERVICE_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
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

enum class DemoEngine { kEmbedded, kPostgres };

// "embedded" or "postgresql", as the settings name them (and test names
// show them).
std::string EngineName(DemoEngine engine);

// How GoogleTest prints an engine parameter in a failure ("where GetParam()
// = embedded").
inline void PrintTo(DemoEngine engine, std::ostream* os) { *os << EngineName(engine); }

// The service login password of every PostgreSQL demo: the role is one for
// the whole server, shared by tests that run at the same time.
inline constexpr char kPgServicePassword[] = "{3C1D7E20-5A4B-4F6C-8D9E-0F1A2B3C4D5E}";

struct DemoOptions {
  DemoEngine engine = DemoEngine::kEmbedded;
  // The demo alias; empty: "Demo" on the embedded engine, a fresh name
  // ("Demo_" and 8 hex digits) on PostgreSQL, where databases outlive a run.
  std::string alias;
};

class DemoService {
 public:
  // A fresh temporary folder, a free port, and the environment that points
  // the programs at them (the live log viewer port set to an unused one).
  DemoService();
  explicit DemoService(DemoOptions options);
  // Stops the service; on PostgreSQL drops the demo database.
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  // Fills the folder with `vlqzctl init-demo` for the port; on PostgreSQL
  // also installs the demo database with `vlqzctl pg-install` and points
  // the settings (engine, web hook listener) at it.
  ::testing::AssertionResult Init();

  // Starts vlqz-api with `args` in the environment, without waiting.
  std::unique_ptr<Process> Launch(const std::vector<std::string>& args = {}) const;
  // Waits (bounded) until the service launched last says it is ready (the
  // systemd readiness note, on a socket of this object's) and "GET /"
  // answers 200; fails, with the child's stderr, when it exits first or
  // never answers. The note tells this service from another test's that
  // took the same port first and answers in its place.
  ::testing::AssertionResult Serving(Process& service) const;
  // Launch, then Serving; the service is kept until the object goes (or
  // the next Start, which stops it first). A service that finds its port
  // taken (tests pick free ports side by side) starts again on another.
  ::testing::AssertionResult Start(const std::vector<std::string>& args = {});
  Process* service() const { return service_.get(); }

  // Runs SQL on an alias (empty: the demo alias) through `vlqzctl sql`;
  // returns what it printed.
  std::string Sql(const std::string& sql, const std::string& alias = "") const;
  // The row count of `from` (a table, maybe with a WHERE clause).
  int Count(const std::string& from) const;
  // Web hook listener section `n` watches `alias` on the demo's database
  // server (the count of sections is left as it is).
  void SetListener(int n, const std::string& alias) const;
  // Section 1, watching the demo alias, is the only listener.
  void OneListener() const;
  // Writes trigger rows `first` .. `first`+`count`-1 of `key` (Record_ID
  // 123) in one statement.
  void InsertTriggerRows(int first, int count, const std::string& key) const;
  // The "Idx" of the unposted trigger rows.
  std::set<int> UnpostedTriggerRows() const;
  // Runs `vlqzctl relay` with `args` (e.g. {"send", "--message-id", ...})
  // on the message relay of the demo alias; returns the exit status.
  int Relay(const std::vector<std::string>& args, std::string* out, std::string* err) const;

  // Where a request finds the demo alias: "alias", "ipaddress" and "port".
  Headers Base() const;
  // Base(), then `login`, then `extra`.
  Headers With(const Headers& login, const Headers& extra = {}) const;

  DemoEngine engine() const { return options_.engine; }
  const std::string& alias() const { return options_.alias; }
  // The database server's address and port (port 0 on the embedded engine).
  const std::string& db_host() const { return db_host_; }
  std::uint16_t db_port() const { return db_port_; }

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string dir() const { return dir_.path().string(); }
  unsigned short port() const { return port_; }
  std::map<std::string, std::string>& env() { return env_; }
  const std::map<std::string, std::string>& env() const { return env_; }

 private:
  ::testing::AssertionResult InstallOnPostgres();
  void DropPostgresDatabase();

  DemoOptions options_;
  TestFolder dir_;
  unsigned short port_ = 0;
  std::map<std::string, std::string> env_;
  std::string db_host_ = "127.0.0.1";
  std::uint16_t db_port_ = 0;
  std::string db_user_, db_password_;  // PostgreSQL: the installing login
  bool installed_ = false;             // the PostgreSQL database exists
  std::unique_ptr<Process> service_;
  // Where the services' readiness notes arrive (NOTIFY_SOCKET).
  class ReadyNotes {
   public:
    explicit ReadyNotes(std::string name);
    ~ReadyNotes();
    ReadyNotes(const ReadyNotes&) = delete;
    ReadyNotes& operator=(const ReadyNotes&) = delete;
    const std::string& path() const { return path_; }
    // Drops the notes of earlier services.
    void Clear() const;
    // Whether "READY=1" arrives within `timeout`.
    bool WaitForReady(std::chrono::milliseconds timeout) const;

   private:
    std::string path_;
    int fd_ = -1;
  };
  std::unique_ptr<ReadyNotes> notes_;
};

}  // namespace vlqz::testing

#endif  // VLQZ_TESTS_DEMO_SERVICE_H_
