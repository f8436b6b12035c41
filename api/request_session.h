// The request's own database session: opened from the connection headers on
// the configured engine, logged in by the login kind, closed when the value
// goes. Nothing of it outlives the request.
//
//   RequestSession session(module, headers, LoginKindOf(headers.target));
//   session.query().SetSQL(...);                     // the request's query
//
// Opening logs "Creating Database " and closing "Destroying Database ", each
// with the module id. The logins:
//  - kServer: the authorised-users gate first (a name filter that does not
//    name the user throws "Remote Access Denied" before anything is made),
//    then the server user's own login; the session gets a callback messenger
//    ("Creating callback");
//  - kAlias, kApiKey: the service login looks the application user up in
//    "Users" (users_lookup.h); then that session closes and a server login as
//    the user's server login replaces it, through the same gate;
//  - kService: the service login, with no user check.
// Every failure leaves nothing open and reaches the caller.
//
// Logins that check credentials pass the login throttle first
// (login_throttle.h): a client address or user over its limit gets the
// refusal a wrong password gets, without any check, and a warning in the
// log; every refused login counts against both.
#ifndef VLQZ_API_REQUEST_SESSION_H_
#define VLQZ_API_REQUEST_SESSION_H_

#include <memory>
#include <string>
#include <string_view>

#include "api/connection.h"
#include "callback/messenger.h"
#include "platform/db/engine.h"

namespace vlqz::api {

class WebModule;

// The throttle's side of a login by `kind` for `user` (RequestSession runs
// them itself; the connection test's user check uses them too).
void CheckLoginAllowed(const WebModule& module, const ConnectionHeaders& headers, LoginKind kind,
                       std::string_view user);
void RecordFailedLogin(const WebModule& module, const ConnectionHeaders& headers, std::string_view user);

class RequestSession {
 public:
  RequestSession(const WebModule& module, const ConnectionHeaders& headers, LoginKind login);
  ~RequestSession();
  RequestSession(const RequestSession&) = delete;
  RequestSession& operator=(const RequestSession&) = delete;

  db::Database& database() { return *database_; }
  db::Query& query() { return *query_; }
  // The callback messenger of a server login; null for the service login.
  callback::Messenger* messenger() { return messenger_.get(); }

 private:
  // Logs in as `user_name`/`password` (kServer) or with the service login;
  // `mapped_login`: the server login an application user maps to.
  void Open(const ConnectionHeaders& headers, LoginKind login, const std::string& user_name,
            const std::string& password, bool mapped_login);
  void Close();

  const WebModule& module_;
  bool open_ = false;  // between "Creating Database " and "Destroying Database "
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> session_;
  std::unique_ptr<db::Database> database_;
  std::unique_ptr<db::Query> query_;
  std::unique_ptr<callback::Messenger> messenger_;
};

}  // namespace vlqz::api

#endif  // VLQZ_API_REQUEST_SESSION_H_
