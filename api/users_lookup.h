// The application users of table "Users": finding the server login an
// application user maps to (by user name and scrambled password, or by API
// key), and the connection test's plainer check that such a user exists.
//
// Both run on an open query of the alias with the service login. A failed
// match throws the authentication message:
//   "Unable to authenticate user \"<username>\" against Alias \"<alias>\""
//   "Unable to authenticate APIKey \"<apikey>\" against Alias \"<alias>\""
// An "apikey" header that is no braced GUID throws the GUID conversion error
// before anything runs.
#ifndef VLQZ_API_USERS_LOOKUP_H_
#define VLQZ_API_USERS_LOOKUP_H_

#include <cstdint>
#include <string>

#include "api/connection.h"
#include "base/error.h"
#include "platform/db/query.h"

namespace vlqz::api {

// The authentication messages above.
class AuthenticationError : public Error {
 public:
  using Error::Error;
};

// Throws the authentication message of `kind` (kAlias or kApiKey).
[[noreturn]] void ThrowNotAuthenticated(LoginKind kind, const ConnectionHeaders& headers);

struct ServerLogin {
  std::string user_name;
  // The server password: the user's ServerLoginPassword GUID with its second
  // and third groups exchanged (GUIDSwitchWords).
  std::string password;
};

// For `kind` kAlias or kApiKey. Exactly one row per server login must match
// (two "Users" rows with the same credentials and server login count as no
// match).
ServerLogin LookUpServerLogin(db::Query& query, LoginKind kind, const ConnectionHeaders& headers,
                              std::uint16_t scrambler_start_key);

// For `kind` kAlias or kApiKey: exactly one matching "Users" row, whatever
// its server login.
void CheckUserExists(db::Query& query, LoginKind kind, const ConnectionHeaders& headers,
                     std::uint16_t scrambler_start_key);

}  // namespace vlqz::api

#endif  // VLQZ_API_USERS_LOOKUP_H_
