#include "api/users_lookup.h"

#include "base/error.h"
#include "base/scrambler.h"

namespace vlqz::api {

namespace {

// The statements, as the desktop application's own lookups write them. The
// login groups by server login; the connection test only counts.
constexpr char kLoginByName[] =
    "SELECT count(*) = 1 as Found, ServerLoginID, ServerLoginPassword FROM \"Users\" where "
    "UPPER(username) = UPPER(:username) AND password = :password Group By "
    "ServerLoginID,ServerLoginPassword;";
constexpr char kLoginByApiKey[] =
    "SELECT count(*) = 1 as Found, ServerLoginID, ServerLoginPassword FROM \"Users\" where apikey = "
    ":apikey Group By ServerLoginID,ServerLoginPassword;";
constexpr char kTestByName[] =
    "SELECT count(*) = 1 as Found FROM \"Users\" where UPPER(username) = UPPER(:username) AND password = "
    ":password;";
constexpr char kTestByApiKey[] = "SELECT count(*) = 1 as Found FROM \"Users\" where APIKey = :APIKey;";

// Runs `sql` with the user's key bound: the user name and the scrambled
// password, or the API key as a GUID. True when the first row says "found".
bool FoundUser(db::Query& query, const char* sql, LoginKind kind, const ConnectionHeaders& h, std::uint16_t start_key) {
  query.SetSQL(sql);
  query.DeclareSessionNeutral();  // a read of "Users" and nothing more
  if (kind == LoginKind::kApiKey) {
    data::Param& key = query.ParamByName("apikey");  // parameter names ignore case
    key.set_type(data::TFieldType::ftGuid);
    key.SetAsGuid(StringToGUID(h.apikey));
  } else {
    data::Param& user = query.ParamByName("username");
    user.set_type(data::TFieldType::ftString);
    user.SetAsString(h.username);
    data::Param& password = query.ParamByName("password");
    password.set_type(data::TFieldType::ftString);
    password.SetAsString(PasswordScrambler::Encrypt(h.password, start_key));
  }
  const data::DataSet& rows = query.Open();
  return !rows.IsEmpty() && rows.AsBoolean("found");
}

}  // namespace

void ThrowNotAuthenticated(LoginKind kind, const ConnectionHeaders& h) {
  if (kind == LoginKind::kApiKey)
    throw AuthenticationError("Unable to authenticate APIKey \"" + h.apikey + "\" against Alias \"" + h.alias + "\"");
  throw AuthenticationError("Unable to authenticate user \"" + h.username + "\" against Alias \"" + h.alias + "\"");
}

ServerLogin LookUpServerLogin(db::Query& query, LoginKind kind, const ConnectionHeaders& headers,
                              std::uint16_t scrambler_start_key) {
  const char* sql = kind == LoginKind::kApiKey ? kLoginByApiKey : kLoginByName;
  if (!FoundUser(query, sql, kind, headers, scrambler_start_key)) ThrowNotAuthenticated(kind, headers);
  const data::DataSet& rows = query.rows();
  ServerLogin login{rows.AsString("ServerLoginID"), GUIDSwitchWords(rows.AsString("ServerLoginPassword"))};
  query.Close();
  return login;
}

void CheckUserExists(db::Query& query, LoginKind kind, const ConnectionHeaders& headers,
                     std::uint16_t scrambler_start_key) {
  const char* sql = kind == LoginKind::kApiKey ? kTestByApiKey : kTestByName;
  if (!FoundUser(query, sql, kind, headers, scrambler_start_key)) ThrowNotAuthenticated(kind, headers);
}

}  // namespace vlqz::api
