// The fixed /api_v1/ action handlers. Each is a thin entry into a pipeline or
// a diagnostic answer.
#include "api/json/error_array.h"
#include "api/web_module.h"
#include "host/settings/settings.h"
#include "host/settings/string_security.h"
#include "platform/http/name_value_list.h"
#include "platform/log/log.h"

namespace vlqz::api {

// Checks a setup: connects as the server user named in the headers, or, for
// targets "alias" and "apikey", with the service login and checks the user
// against "Users" itself. Every failure is a 401.
void TVelomar_QZ_API_Handler::WebModule2TestConnectionAction(const Request& request, Response& response, bool&) {
  log::Send("WebModule2Test Connection Request Content", MaskRequestSecrets(request, request.Content()));
  try {
    const std::string target = request.GetFieldByName("target");
    const bool by_alias = http::EqualsIgnoreCase(target, "alias");
    const bool by_apikey = http::EqualsIgnoreCase(target, "apikey");
    ConnectionHeaders h = ReadConnectionHeaders(request);
    // The last argument picks the login: "test" for the targets checked against "Users", "server"
    // for any other target, including a missing one. This call stands outside the inner try, so a
    // failed connect goes straight to the 401 below.
    ConnectDatabase(h.ipaddress, h.port, h.alias, h.username, h.password, by_alias || by_apikey ? "test" : "server");
    // Once connected, the connection has to be closed whether or not the user check succeeds. The
    // bare rethrow keeps the original exception, so its message still reaches the error array.
    try {
      CheckTestUser(h, by_alias, by_apikey);
    } catch (...) {
      DisconnectDatabase();
      throw;
    }
    DisconnectDatabase();
    response.SetContent("{\"id\": \"1\", \"data\": \"Connected OK\"}");
  } catch (const std::exception& e) {
    response.SetContent(json::ErrorArray(e.what()));
    response.SetStatusCode(401);
  }
  // The answer is masked as well as the request, because an authentication error quotes header
  // values such as the API key.
  log::Send("WebModule2Test Connection Response Content", MaskRequestSecrets(request, response.Content()));
}

// Needs the connection opened by the caller, since it runs on the shared FnxQuery, and leaves
// closing it to the caller on every path. With both flags false it does nothing: for a server
// login, the successful connect was already the test.
void TVelomar_QZ_API_Handler::CheckTestUser(const ConnectionHeaders& h, bool by_alias, bool by_apikey) {
  if (by_alias) {
    // Found is true for exactly one matching row. With two users of the same name and password
    // count(*) is 2, Found is false and the login is refused. The name is compared ignoring case,
    // the password as it is bound.
    FnxQuery->SetSQL(
        "SELECT count(*) = 1 as Found FROM \"Users\" where UPPER(username) = UPPER(:username) AND password = "
        ":password;");
    FnxQuery->ParamByName("username").set_type(data::TFieldType::ftString);
    FnxQuery->ParamByName("username").SetAsString(h.username);
    FnxQuery->ParamByName("password").set_type(data::TFieldType::ftString);
    // The header's password is scrambled before it is bound, so a row matches only if its stored
    // value was produced with the same start key.
    FnxQuery->ParamByName("password")
        .SetAsString(
            settings::TStringSecurity::Encrypt(h.password, settings::Settings::InDataFolder().ScramblerStartKey()));
    data::DataSet& rows = FnxQuery->Open();
    // IsEmpty is tested first so that the field is read only when there is a row.
    if (rows.IsEmpty() || !rows.AsBoolean("found"))
      throw vlqz::Error("Unable to authenticate user \"" + h.username + "\" against Alias \"" + h.alias + "\"");
  } else if (by_apikey) {
    FnxQuery->SetSQL("SELECT count(*) = 1 as Found FROM \"Users\" where APIKey = :APIKey;");
    FnxQuery->ParamByName("APIKey").set_type(data::TFieldType::ftGuid);
    // An "apikey" header that is no GUID throws here, before the statement is opened; the caller
    // then disconnects and answers 401 like any other failed check.
    FnxQuery->ParamByName("APIKey").SetAsGuid(StringToGUID(h.apikey));
    data::DataSet& rows = FnxQuery->Open();
    if (rows.IsEmpty() || !rows.AsBoolean("found"))
      throw vlqz::Error("Unable to authenticate APIKey \"" + h.apikey + "\" against Alias \"" + h.alias + "\"");
  }
}

// The search and post handlers below make this same call with mtData and the nil GUID, so a change
// to the mode or key here has to be weighed for them too.
void TVelomar_QZ_API_Handler::WebModule2GetQBEresultsAction(const Request& request, Response& response, bool&) {
  ProcessQueryZapier(request, mtData, response, kNilGuid);
}

void TVelomar_QZ_API_Handler::WebModule2GetMetaDataAction(const Request& request, Response& response, bool&) {
  ProcessQueryZapier(request, mtMeta, response, kNilGuid);
}

void TVelomar_QZ_API_Handler::WebModule2GetParametersAction(const Request& request, Response& response, bool&) {
  ProcessQueryZapier(request, mtParams, response, kNilGuid);
}

void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerGetSearchResultsAction(const Request& request, Response& response,
                                                                           bool&) {
  ProcessQueryZapier(request, mtData, response, kNilGuid);
}

void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerPostDataAction(const Request& request, Response& response, bool&) {
  log::Send("Post Data", request.Content());
  ProcessQueryZapier(request, mtData, response, kNilGuid);
}

void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerGetFieldDataAction(const Request& request, Response& response,
                                                                       bool&) {
  ProcessQueryZapier(request, mtField, response, kNilGuid);
}

// Takes nothing from the request and touches no database, so the same answer comes back whatever
// is sent.
void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerErrorTestAction(const Request&, Response& response, bool&) {
  Doit(response);
}

// The fixed error answer, with the headers the api_v2 pipeline sends on failure.
void TVelomar_QZ_API_Handler::Doit(Response& response) {
  response.SetContent(json::ErrorArray("An error message"));
  response.SetStatusCode(422);
  // Spelled with an underscore, while StoredQueryCatalogue sends "Error-Message"; to a client
  // these are two different headers.
  response.SetCustomHeader("Error_Message", "Error Test");
  // No query runs here, so the three values are constants and not measurements.
  response.SetCustomHeader("Record_count", "-1");
  response.SetCustomHeader("Record_size", "-1");
  response.SetCustomHeader("Remote_duration", "-1");
}

void TVelomar_QZ_API_Handler::WebModule2HeaderTestAction(const Request& request, Response& response, bool& handled) {
  response.SetContentType("text/plain");
  // The caller gets an empty text answer; what the request carried is written to the log only.
  response.SetContent("");
  for (const auto& [name, value] : request.RawHeaders()) {
    // Secret headers never reach the log in the clear.
    log::Send("Header Info", name + "=" + log::MaskSecret(name, request.GetFieldByName(name)));
  }
  // The other handlers here leave this argument unnamed and so never change it; this is the one
  // that sets it.
  handled = true;
  log::Send("Header Test Request", request.Content());
  http::NameValueList fields;
  request.ExtractQueryFields(fields);
  log::Send("Header Test String List", fields.Text());
}

}  // namespace vlqz::api
