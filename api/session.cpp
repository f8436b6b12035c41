// The request's database session: creating, logging in and releasing it.
#include <optional>

#include "api/web_module.h"
#include "host/settings/settings.h"
#include "host/settings/string_security.h"
#include "platform/db/open_engine.h"
#include "platform/error.h"
#include "platform/http/name_value_list.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

// The server login found for an application user.
struct ServerLogin {
  std::string id;
  std::string password;  // already GUIDSwitchWords'ed
};

// Runs a "Users" lookup (count(*) = 1 as Found, ServerLoginID,
// ServerLoginPassword); nullopt unless exactly one user matched.
std::optional<ServerLogin> FoundServerLogin(db::Query& query) {
  data::DataSet& rows = query.Open();
  // Because of the Group By, no match gives no row at all, so emptiness is tested before Found is
  // read.
  if (rows.IsEmpty() || !rows.AsBoolean("found")) return std::nullopt;
  ServerLogin login{rows.AsString("ServerLoginID"), GUIDSwitchWords(rows.AsString("ServerLoginPassword"))};
  // login holds its own strings by now, so closing the query behind rows does not affect it.
  query.Close();
  return login;
}

}  // namespace

// Creates the engine and a session on it but does not log in. ConnectDatabase calls it inside its
// try, so a throw here is cleaned up there.
void TVelomar_QZ_API_Handler::CreateDatabaseConnection() {
  log::Send("Creating Database ", FModuleId);
  FnxRemoteServerEngine = db::OpenEngine(settings::Settings::InDataFolder());
  FnxSession = FnxRemoteServerEngine->CreateSession();
}

// Works from any stage of opening, as members not yet set are null and their reset does nothing.
// Dependents go before what they use: callback, query, database, session, engine.
void TVelomar_QZ_API_Handler::DestroyDatabaseConnection() {
  log::Send("Destroying Database ", FModuleId);
  FCallBack.reset();
  FnxQuery.reset();
  FnxDatabase.reset();
  if (FnxSession) {
    try {
      // A failing disconnect is only logged, so the session and engine are still released and an
      // error that ConnectDatabase is rethrowing is not replaced.
      FnxSession->Disconnect();
    } catch (const std::exception& e) {
      log::Warning("Disconnect", e.what());
    }
  }
  FnxSession.reset();
  FnxRemoteServerEngine.reset();
}

void TVelomar_QZ_API_Handler::DisconnectDatabase() { DestroyDatabaseConnection(); }

// Opens a session in one or two rounds. For "server" the caller's name and password log in
// directly. For "alias" and "apikey" a service login finds the user's server login, then the
// method calls itself once with target "server". Any other target keeps the service session.
void TVelomar_QZ_API_Handler::ConnectDatabase(const std::string& ipaddress, std::uint16_t port,
                                              const std::string& alias, const std::string& user_name,
                                              const std::string& password, const std::string& target,
                                              const std::string& apikey) {
  const bool server_login = http::EqualsIgnoreCase(target, "server");
  // Stands ahead of the try because nothing is open yet; the second round passes it too, with the
  // mapped login's name.
  if (server_login && !NameFilterAllows(FNameFilter, user_name)) throw vlqz::Error("Remote Access Denied");

  std::optional<ServerLogin> login;
  try {
    CreateDatabaseConnection();
    auto settings = settings::Settings::InDataFolder();
    db::ConnectParams params;
    if (server_login) {
      params.user_name = user_name;
      params.password = password;
    } else {
      params.user_name = db::kServiceLoginName;
      params.password = settings.file().ReadString(db::kDatabaseSection, db::kServiceLoginPasswordKey, "");
    }
    params.address = ipaddress;
    params.port = port;
    params.server_name = "FenwoldQZ@" + ipaddress;
    FnxSession->Connect(params);
    if (FnxSession->Active() && server_login) {
      FnxDatabase = FnxSession->OpenDatabase(alias);
      log::Send("Creating callback", FModuleId);
      // Gets raw pointers to the session and database, so it must be reset before them.
      FCallBack = std::make_unique<webhooks::TCallBack>(FnxSession.get(), FnxDatabase.get());
    } else {
      FnxDatabase = FnxSession->OpenDatabase(alias);
    }
    FnxQuery = FnxDatabase->CreateQuery();

    if (http::EqualsIgnoreCase(target, "alias")) {
      FnxQuery->SetSQL(
          "SELECT count(*) = 1 as Found, ServerLoginID, ServerLoginPassword FROM \"Users\" where "
          "UPPER(username) = UPPER(:username) AND password = :password Group By "
          "ServerLoginID,ServerLoginPassword;");
      FnxQuery->ParamByName("username").set_type(data::TFieldType::ftString);
      FnxQuery->ParamByName("username").SetAsString(user_name);
      FnxQuery->ParamByName("password").set_type(data::TFieldType::ftString);
      // The given password is encrypted with the configured start key and compared in that form
      // with the stored column.
      FnxQuery->ParamByName("password")
          .SetAsString(settings::TStringSecurity::Encrypt(password, settings.ScramblerStartKey()));
      login = FoundServerLogin(*FnxQuery);
      if (!login)
        throw vlqz::Error("Unable to authenticate user \"" + user_name + "\" against Alias \"" + alias + "\"");
    } else if (http::EqualsIgnoreCase(target, "apikey")) {
      FnxQuery->SetSQL(
          "SELECT count(*) = 1 as Found, ServerLoginID, ServerLoginPassword FROM \"Users\" where apikey = "
          ":apikey Group By ServerLoginID,ServerLoginPassword;");
      FnxQuery->ParamByName("apikey").set_type(data::TFieldType::ftGuid);
      FnxQuery->ParamByName("apikey").SetAsGuid(StringToGUID(apikey));
      login = FoundServerLogin(*FnxQuery);
      if (!login) throw vlqz::Error("Unable to authenticate APIKey \"" + apikey + "\" against Alias \"" + alias + "\"");
    }
  } catch (...) {
    DestroyDatabaseConnection();
    throw;
  }
  // Outside the try, since the nested call does its own cleanup. The service session closes first
  // because the new one takes over the same members; login is a local and survives that.
  if (login) {
    DisconnectDatabase();
    ConnectDatabase(ipaddress, port, alias, login->id, login->password, "server");
  }
}

void TVelomar_QZ_API_Handler::ConnectForQuery(const ConnectionHeaders& h) {
  // User login targets go on to ConnectDatabase; others need AllowAnonymous to be exactly 1, and a
  // missing setting reads as 0 and is refused.
  if (!IsUserLoginTarget(h.target) &&
      settings::Settings::InDataFolder().file().ReadInteger("Integration", "AllowAnonymous", 0) != 1)
    throw vlqz::Error("Remote Access Denied");
  ConnectDatabase(h.ipaddress, h.port, h.alias, h.username, h.password, h.target, h.apikey);
}

}  // namespace vlqz::api
