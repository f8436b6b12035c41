#include "api/request_session.h"

#include <atomic>
#include <optional>

#include "api/users_lookup.h"
#include "api/web_module.h"
#include "base/error.h"
#include "platform/db/open_engine.h"
#include "platform/http/event_loop_release.h"
#include "platform/log/log.h"
#include "platform/metrics/metrics.h"

namespace vlqz::api {

namespace {

// The refusal a wrong password gets from the engine.
[[noreturn]] void ThrowLoginRefused(std::string_view user) {
  throw db::DatabaseError(db::kLoginRefused,
                          "Login refused for user \"" + std::string(user) + "\": unknown user name or wrong password");
}

}  // namespace

// Runs before an engine is opened, so a throttled login costs no connection. The client gets a
// login refusal of its login kind, while the log entry names the real cause. Without a throttle in
// the options there is no limit.
void CheckLoginAllowed(const WebModule& module, const ConnectionHeaders& headers, LoginKind kind,
                       std::string_view user) {
  LoginThrottle* throttle = module.options().login_throttle.get();
  if (!throttle || throttle->Allows(headers.client_address, user)) return;
  log::Write(log::Level::kWarning, "API", "Login refused: too many failed logins",
             "address=" + headers.client_address + " user=" + std::string(user));
  if (kind == LoginKind::kServer) ThrowLoginRefused(user);
  ThrowNotAuthenticated(kind, headers);
}

namespace {

// Sessions open right now, for the metrics.
std::atomic<int> open_sessions{0};

void CountOpenSessions() {
  // A function's static is initialized once, even with concurrent first calls, so the gauge is
  // registered a single time and then reads the counter at each scrape.
  static const int gauge = metrics::AddScrapedGauge(metrics::ScrapedGauge::kActiveSessions,
                                                    [] { return static_cast<double>(open_sessions.load()); });
  (void)gauge;
}

}  // namespace

void RecordFailedLogin(const WebModule& module, const ConnectionHeaders& headers, std::string_view user) {
  metrics::CountLogin(false);
  if (LoginThrottle* throttle = module.options().login_throttle.get())
    throttle->RecordFailure(headers.client_address, user);
}

// If Open throws, the object was never completed and its destructor does not run; that is why Open
// closes everything itself before rethrowing.
RequestSession::RequestSession(const WebModule& module, const ConnectionHeaders& headers, LoginKind login)
    : module_(module) {
  Open(headers, login, headers.username, headers.password, false);
}

RequestSession::~RequestSession() { Close(); }

void RequestSession::Open(const ConnectionHeaders& headers, LoginKind login, const std::string& user_name,
                          const std::string& password, bool mapped_login) {
  const bool server_login = login == LoginKind::kServer;
  if (server_login && !NameFilterAllows(module_.Access().name_filter, user_name)) throw Error("Remote Access Denied");

  // Only credentials the client sent are throttled, not the server login a
  // user maps to. An API key names no user: its guesses count against the
  // address alone.
  const bool throttled = login != LoginKind::kService && !mapped_login;
  const std::string_view checked_user = login == LoginKind::kApiKey ? std::string_view() : user_name;
  if (throttled) CheckLoginAllowed(module_, headers, login, checked_user);

  std::optional<ServerLogin> mapped;
  try {
    log::Debug("Creating Database ", module_.ModuleId());
    open_ = true;
    CountOpenSessions();
    ++open_sessions;
    engine_ = db::OpenEngine(module_.options().engine);
    session_ = engine_->CreateSession();

    db::ConnectParams params;
    if (server_login) {
      params.user_name = user_name;
      params.password = password;
    } else {
      params.user_name = db::kServiceLoginName;
      params.password = module_.options().engine.service_password;
    }
    params.address = headers.ipaddress;
    params.port = headers.port;
    params.server_name = "FenwoldQZ@" + headers.ipaddress;
    // A request that has to connect to a database server across the network
    // leaves the HTTP server's event loop to other connections while it
    // does; statements on a kept connection are short, and a handler that
    // holds its loop for long has it handed over anyway.
    params.before_long_wait = http::ReleaseEventLoop;
    session_->Connect(params);

    database_ = session_->OpenDatabase(headers.alias);
    if (session_->Active() && server_login) {
      log::Debug("Creating callback", module_.ModuleId());
      messenger_ = std::make_unique<callback::Messenger>(session_.get(), database_.get());
    }
    query_ = database_->CreateQuery();

    if (login == LoginKind::kAlias || login == LoginKind::kApiKey)
      mapped = LookUpServerLogin(*query_, login, headers, module_.options().scrambler_start_key);
  } catch (const AuthenticationError&) {
    if (throttled) RecordFailedLogin(module_, headers, checked_user);
    Close();
    throw;
  } catch (const db::DatabaseError& e) {
    if (throttled && e.code() == db::kLoginRefused) RecordFailedLogin(module_, headers, checked_user);
    Close();
    throw;
  } catch (...) {
    Close();
    throw;
  }
  if (throttled) metrics::CountLogin(true);  // credentials the client sent
  if (mapped) {
    // The lookup's service login gives way to the user's server login.
    Close();
    Open(headers, LoginKind::kServer, mapped->user_name, mapped->password, true);
  }
}

void RequestSession::Close() {
  // Makes repeated calls harmless, for instance when a mapped login was closed for reopening and
  // the destructor follows later.
  if (!open_) return;
  open_ = false;
  --open_sessions;
  log::Debug("Destroying Database ", module_.ModuleId());
  // Released in reverse order of creation: the messenger holds raw pointers to the session and the
  // database, and the query came from the database.
  messenger_.reset();
  query_.reset();
  database_.reset();
  // The session is null when opening the engine or creating the session failed. A disconnect error
  // is logged, not thrown, since an exception leaving the destructor would end the process.
  if (session_) {
    try {
      session_->Disconnect();
    } catch (const std::exception& e) {
      log::Warning("Disconnect", e.what());
    }
  }
  session_.reset();
  engine_.reset();
}

}  // namespace vlqz::api
