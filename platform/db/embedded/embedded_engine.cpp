/*
 * Checks logins and turns alias names into open databases. OpenEmbeddedEngine() gives an engine
 * whose sessions start out inactive: Connect() must succeed before a session lists aliases, opens
 * a database or makes a relay client. OpenDatabase() finds the file through FindAliasFile() and
 * hands it to MakeDatabase() with the time-out of the login. Each session has its own copy of the
 * options, so it does not depend on the engine staying alive.
 */
#include "platform/db/embedded/embedded_engine.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "platform/db/embedded/connection.h"
#include "platform/db/embedded/embedded_objects.h"
#include "platform/db/embedded/relay_client.h"
#include "platform/db/embedded/server_users.h"
#include "platform/db/sql/tokenizer.h"
#include "platform/log/log.h"

namespace vlqz::db::embedded {
namespace {

class EmbeddedSession : public Session {
 public:
  explicit EmbeddedSession(const EmbeddedOptions& options) : options_(options) {}

  void Connect(const ConnectParams& params) override {
    // Cleared first, so that a refused or throwing login also ends an earlier one on the same
    // session.
    active_ = false;
    bool ok = false;
    if (params.user_name == kServiceLoginName) {
      ok = !options_.service_password.empty() && params.password == options_.service_password;
    } else {
      ok = VerifyServerUser(options_.folder, params.user_name, params.password,
                            std::chrono::milliseconds(params.timeout_ms > 0 ? params.timeout_ms : 10000));
    }
    if (!ok) {
      throw DatabaseError(kLoginRefused,
                          "Login refused for user \"" + params.user_name + "\": unknown user name or wrong password");
    }
    // Zero or less becomes 10000 ms, as for the user lookup above; databases opened later get this
    // value.
    timeout_ms_ = params.timeout_ms > 0 ? params.timeout_ms : 10000;
    user_ = params.user_name;
    active_ = true;
  }

  void Disconnect() override { active_ = false; }
  bool Active() const override { return active_; }

  std::vector<std::string> AliasNames() override {
    RequireActive();
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives no names. The extension test also drops the
    // companions of a database: "Depot.db-wal" has the extension ".db-wal".
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec)) {
      const auto& p = entry.path();
      if (p.extension() != kAliasExtension || p.filename() == kSystemFileName) continue;
      names.push_back(p.stem().string());
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    return names;
  }

  std::unique_ptr<Database> OpenDatabase(std::string_view alias) override {
    RequireActive();
    auto file = FindAliasFile(options_.folder, alias);
    if (!file) {
      throw DatabaseError(kGeneralError, "Database alias \"" + std::string(alias) + "\" not found");
    }
    // The database keeps the alias as the caller spelled it: "DEPOT" may open Depot.db, and
    // AliasName() still says "DEPOT".
    return MakeDatabase(std::string(alias), *file, timeout_ms_);
  }

  std::unique_ptr<RelayClient> CreateRelayClient() override {
    RequireActive();
    return OpenRelayClient(options_.folder);
  }

 private:
  void RequireActive() const {
    if (!active_) throw DatabaseError(kGeneralError, "The session is not connected");
  }

  EmbeddedOptions options_;
  bool active_ = false;
  int timeout_ms_ = 10000;
  std::string user_;
};

class EmbeddedEngine : public Engine {
 public:
  explicit EmbeddedEngine(EmbeddedOptions options) : options_(std::move(options)) {}
  std::string_view Name() const override { return kEmbeddedEngineName; }
  std::unique_ptr<Session> CreateSession() override { return std::make_unique<EmbeddedSession>(options_); }

 private:
  EmbeddedOptions options_;
};

}  // namespace

std::unique_ptr<Engine> OpenEmbeddedEngine(EmbeddedOptions options) {
  ConfigureSqlite();
  return std::make_unique<EmbeddedEngine>(std::move(options));
}

std::optional<std::filesystem::path> FindAliasFile(const std::filesystem::path& folder, std::string_view alias) {
  if (alias.empty()) return std::nullopt;
  const std::string wanted = Lower(alias) + kAliasExtension;
  std::error_code ec;
  // The usual case first: a file named exactly as the alias (one stat instead
  // of reading the folder). Names with a path separator never match a file of
  // the folder, and the system file is never an alias.
  constexpr std::string_view kNotInName("/\\\0", 3);
  // NUL is in the set because system calls stop at it: a path built from "Depot.db\0x" would be
  // tested as "Depot.db".
  if (alias.find_first_of(kNotInName) == std::string_view::npos && alias != "." && alias != ".." &&
      wanted != Lower(kSystemFileName)) {
    std::filesystem::path exact = folder / (std::string(alias) + kAliasExtension);
    if (std::filesystem::is_regular_file(exact, ec)) return exact;
  }
  // Reached for another spelling: "DEPOT" gives the wanted name "depot.db", which equals
  // Lower("Depot.db"). The path returned is spelled as in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == kSystemFileName || !entry.is_regular_file(ec)) continue;
    if (Lower(name) == wanted) return entry.path();
  }
  return std::nullopt;
}

}  // namespace vlqz::db::embedded
