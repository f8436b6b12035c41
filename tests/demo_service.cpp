/*
 * Builds a throwaway demo installation for a test and drives it through the real programs: vlqzctl
 * fills the data folder and, for PostgreSQL, a database, and vlqz-api then serves it as a child
 * process. The constructor settles the port, alias and environment that later calls share, so
 * Init() has to run before Start(). A service counts as up once its readiness note has arrived on
 * a private socket and "GET /" answers 200. SQL and relay calls run in separate vlqzctl processes
 * against the same folder or database, and the destructor stops the service before dropping the
 * database.
 */
#include "tests/demo_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <thread>

#include "base/guid.h"
#include "host/settings/engine_settings.h"
#include "host/settings/settings.h"
#include "platform/db/postgres/pg_connection.h"
#include "platform/db/postgres/pg_test_cluster.h"
#include "tests/https_client.h"

namespace vlqz::testing {

namespace fs = std::filesystem;
namespace pg = vlqz::db::postgres;

// Sets are appended, never merged: a name repeated in `extra` is sent twice, the later one last.
Headers DemoHeaders(const Headers& login, const Headers& extra) {
  Headers h = kDemoBase;
  h.insert(h.end(), login.begin(), login.end());
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

std::string EngineName(DemoEngine engine) {
  return engine == DemoEngine::kPostgres ? db::kPostgresEngineName : db::kEmbeddedEngineName;
}

DemoService::DemoService() : DemoService(DemoOptions{}) {}

DemoService::ReadyNotes::ReadyNotes(std::string name) : path_("@" + std::move(name)) {
  // An abstract socket (systemd's "@" form): no file, so the data folder
  // stays copyable and nothing is left behind.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The name has to leave room in sun_path for the leading zero byte. The constructor's names are
  // 53 characters with the "@", well within the limit.
  if (path_.size() >= sizeof addr.sun_path) return;  // no notes: Serving() then relies on "GET /"
  // The "@" is only notation: byte 0 of sun_path stays zero from the initialiser, which is what
  // marks the address as abstract, and the rest of the name follows it.
  std::memcpy(addr.sun_path + 1, path_.data() + 1, path_.size() - 1);
  // Every byte within the length belongs to an abstract name, so it stops at the name's end.
  // Passing sizeof addr would bind a different, zero-padded name that the service's notes would
  // not reach.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
  // Non-blocking, so that Clear() returns once the queue is empty; close-on-exec, so that started
  // programs do not inherit the socket.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

DemoService::ReadyNotes::~ReadyNotes() {
  if (fd_ >= 0) ::close(fd_);
}

void DemoService::ReadyNotes::Clear() const {
  char note[256];
  while (fd_ >= 0 && ::recv(fd_, note, sizeof note, 0) > 0) {
  }
}

bool DemoService::ReadyNotes::WaitForReady(std::chrono::milliseconds timeout) const {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char note[256];
  // One byte is held back for the terminator written below.
  const ssize_t n = ::recv(fd_, note, sizeof note - 1, 0);
  if (n <= 0) return false;
  note[n] = '\0';
  // One note may carry several assignments, one per line.
  std::istringstream lines(note);
  for (std::string line; std::getline(lines, line);)
    if (line == "READY=1") return true;
  // A note without READY=1 is used up all the same; the caller simply waits again for the next
  // one.
  return false;
}

DemoService::DemoService(DemoOptions options)
    : options_(std::move(options)),
      port_(FreePort()),
      env_{{"VLQZ_DATA_DIR", dir_.path().string()}, {"VLQZ_LOG_VIEWER_PORT", "1"}},
      notes_(std::make_unique<ReadyNotes>("vlqz-test-ready-" + NewGuid().substr(1, 36))) {
  if (options_.alias.empty())
    options_.alias = options_.engine == DemoEngine::kPostgres ? "Demo_" + NewGuid().substr(1, 8) : "Demo";
  // Part of env_, so every service started by Launch() sends its note to this object's socket.
  env_["NOTIFY_SOCKET"] = notes_->path();
}

DemoService::~DemoService() {
  // The service goes first, so it is no longer using the database when that is dropped.
  service_.reset();
  if (installed_) DropPostgresDatabase();
}

::testing::AssertionResult DemoService::Init() {
  if (options_.engine == DemoEngine::kPostgres) {
    // Before init-demo, which keeps a password that is set: the server's
    // role has the one password of every PostgreSQL demo.
    settings::Settings::InFolder(path()).file().WriteString(settings::kDatabaseSection,
                                                            settings::kServiceLoginPasswordKey, kPgServicePassword);
  }
  std::string out, err;
  int rc = RunProgram("vlqzctl", {"init-demo", "--data-dir", dir(), "--port", std::to_string(port_)}, env_, &out, &err);
  if (rc != 0) return ::testing::AssertionFailure() << "init-demo exited with " << rc << "\n" << out << err;
  auto settings = settings::Settings::InFolder(path());
  // Every test talks from one loopback address, and many fail logins on
  // purpose: the login throttle would lock the next tests out. A test of
  // the throttle turns it on itself.
  settings.file().WriteInteger("Security", "MaxFailedLogins", 0);
  // Services of tests run side by side: no diagnostics port unless a test
  // asks for one.
  settings.file().WriteInteger("Diagnostics", "MetricsPort", 0);
  if (options_.engine == DemoEngine::kPostgres) return InstallOnPostgres();
  if (options_.alias != "Demo") {
    // The alias is the database file's name.
    const fs::path folder = settings::DatabasesFolder(settings);
    // The embedded engine finds its side files by the database's name, so they move with it; rows
    // still held in the "-wal" file would otherwise be lost to the renamed database.
    for (const char* suffix : {".db", ".db-wal", ".db-shm"})
      if (fs::exists(folder / (std::string("Demo") + suffix)))
        fs::rename(folder / (std::string("Demo") + suffix), folder / (options_.alias + suffix));
    // Read, changed and written back, so the section's other values survive.
    settings::ServerSettings listener = settings.Server(1);
    listener.prefered_alias = options_.alias;
    settings.SetServer(1, listener);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DemoService::InstallOnPostgres() {
  pg::ConnectionTarget server;
  try {
    server = pg::testing::TestServer();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << e.what();
  }
  db_host_ = server.host;
  db_port_ = server.port;
  db_user_ = server.user;
  db_password_ = server.password;
  const std::vector<std::string> args = {"pg-install", "--host", server.host, "--port",    std::to_string(server.port),
                                         "--dbname",   alias(),  "--user",    server.user, "--data-dir",
                                         dir()};
  // A copy: the installing password reaches pg-install but not the environment the service is
  // started with.
  std::map<std::string, std::string> env = env_;
  env["PGPASSWORD"] = server.password;
  std::string out, err;
  // Tests that start at the same moment create the shared logins at once;
  // the loser of that race fails and a second run finds them made.
  int rc = -1;
  for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) {
    out.clear();
    err.clear();
    rc = RunProgram("vlqzctl", args, env, &out, &err);
    // Set even when the run failed, since it may have created the database already; the drop uses
    // IF EXISTS, so a missing one does no harm.
    installed_ = true;
  }
  if (rc != 0) return ::testing::AssertionFailure() << "pg-install exited with " << rc << "\n" << out << err;

  auto settings = settings::Settings::InFolder(path());
  settings.file().WriteString(settings::kDatabaseSection, settings::kEngineKey, db::kPostgresEngineName);
  settings::ServerSettings listener = settings.Server(1);
  listener.tcpip_address = db_host_;
  listener.tcpip_port = db_port_;
  listener.prefered_alias = alias();
  settings.SetServer(1, listener);
  return ::testing::AssertionSuccess();
}

void DemoService::DropPostgresDatabase() {
  // The destructor calls this, and an exception leaving a destructor would end the whole test
  // program, so a failure is only reported.
  try {
    pg::PgConnection c(pg::testing::TestServer());
    // The quotes keep the alias's capitals, which PostgreSQL would otherwise fold to lower case;
    // FORCE ends sessions still open on the database.
    c.Exec("DROP DATABASE IF EXISTS \"" + alias() + "\" WITH (FORCE)");
  } catch (const std::exception& e) {
    // A database left behind goes with the throwaway cluster.
    ADD_FAILURE() << "cannot drop the demo database " << alias() << ": " << e.what();
  }
}

Headers DemoService::Base() const {
  return {{"alias", alias()}, {"ipaddress", db_host_}, {"port", std::to_string(db_port_)}};
}

Headers DemoService::With(const Headers& login, const Headers& extra) const {
  Headers h = Base();
  h.insert(h.end(), login.begin(), login.end());
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

std::unique_ptr<Process> DemoService::Launch(const std::vector<std::string>& args) const {
  // A note left by an earlier service would otherwise pass for this one's.
  notes_->Clear();
  return std::make_unique<Process>("vlqz-api", args, env_);
}

::testing::AssertionResult DemoService::Serving(Process& service) const {
  bool ready = false;
  // Each round waits about 10 ms, so the limit is roughly 20 seconds plus the time the requests
  // take.
  for (int i = 0; i < 2000; ++i) {
    if (!service.Running()) return ::testing::AssertionFailure() << "vlqz-api exited\n" << service.Stderr();
    if (!ready) {
      ready = notes_->WaitForReady(std::chrono::milliseconds(10));
      // Goes round again so that the process is checked once more before the first request.
      continue;
    }
    if (Https(port_, "GET", "/").status == 200) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionFailure() << "vlqz-api does not answer \"GET /\"\n" << service.Stderr();
}

::testing::AssertionResult DemoService::Start(const std::vector<std::string>& args) {
  for (int attempt = 0;; ++attempt) {
    service_.reset();  // a restart: the port is free again first
    service_ = Launch(args);
    ::testing::AssertionResult serving = Serving(*service_);
    // Only a port clash is worth another try, and attempts 0, 1 and 2 make three at most; any
    // other failure is returned at once.
    if (serving || attempt == 2 || service_->Stderr().find("is already in use") == std::string::npos) return serving;
    port_ = FreePort();
    // The folder's settings must follow port_, or the next launch would try the taken port again.
    // Tests should therefore read port() after Start().
    settings::Settings::InFolder(path()).SetPort(port_);
  }
}

std::string DemoService::Sql(const std::string& sql, const std::string& alias) const {
  std::map<std::string, std::string> env = env_;
  if (options_.engine == DemoEngine::kPostgres) {
    // vlqzctl sql logs in without an address: libpq takes the server from
    // these. The service itself is given no such default.
    env["PGHOST"] = db_host_;
    env["PGPORT"] = std::to_string(db_port_);
  }
  std::string out, err;
  const std::string& on = alias.empty() ? this->alias() : alias;
  int rc = RunProgram("vlqzctl", {"sql", "--data-dir", dir(), "--alias", on, sql}, env, &out, &err);
  // A failed statement marks the test as failed but does not stop it; the caller still gets
  // whatever was printed.
  EXPECT_EQ(rc, 0) << sql << "\n" << err;
  return out;
}

// Unlike Sql(), the exit status is not checked here, so a test can expect a failure.
int DemoService::Relay(const std::vector<std::string>& args, std::string* out, std::string* err) const {
  std::vector<std::string> words = {"relay"};
  words.insert(words.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = env_;
  if (options_.engine == DemoEngine::kPostgres) {
    for (const std::string& w : {std::string("--pg-dbname"), alias(), std::string("--host"), db_host_,
                                 std::string("--port"), std::to_string(db_port_), std::string("--user"), db_user_})
      words.push_back(w);
    env["PGPASSWORD"] = db_password_;
  } else {
    for (const std::string& w : {std::string("--alias"), alias(), std::string("--data-dir"), dir()}) words.push_back(w);
  }
  return RunProgram("vlqzctl", words, env, out, err);
}

int DemoService::Count(const std::string& from) const {
  std::string out = Sql("SELECT count(*) AS N FROM " + from);
  // Skips the header line: for "N\n42\n" the newline is at 1, the rest is "42\n", and stoi reads
  // 42. Output without a number makes stoi throw.
  return std::stoi(out.substr(out.find('\n') + 1));
}

void DemoService::SetListener(int n, const std::string& alias) const {
  const std::uint16_t port = engine() == DemoEngine::kPostgres ? db_port_ : 16000;
  settings::Settings::InFolder(path()).SetServer(n, settings::ServerSettings{db_host_, port, "FenwoldQZ", alias});
}

void DemoService::OneListener() const {
  // SetListener() leaves the count alone, so it is set here.
  settings::Settings::InFolder(path()).SetServerCount(1);
  SetListener(1, alias());
}

void DemoService::InsertTriggerRows(int first, int count, const std::string& key) const {
  std::string sql = "INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES ";
  // With `first` 5 and `count` 2 this adds rows 5 and 6, separated by a comma. `count` must be at
  // least 1, as VALUES needs a row.
  for (int idx = first; idx < first + count; ++idx)
    sql += (idx == first ? "(" : ", (") + std::to_string(idx) + ", '" + key + "', 123)";
  Sql(sql);
}

std::set<int> DemoService::UnpostedTriggerRows() const {
  std::istringstream lines(Sql("SELECT Idx FROM Trigger_logs WHERE Posted = FALSE ORDER BY Idx"));
  std::set<int> rows;
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line))
    if (!line.empty()) rows.insert(std::stoi(line));
  return rows;
}

}  // namespace vlqz::testing
