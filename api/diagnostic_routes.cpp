// The routes that check a setup without running a stored query: the
// connection test, the header echo into the log and the fixed error answer.
#include "api/connection.h"
#include "api/request_session.h"
#include "api/resource_pipeline.h"
#include "api/routes.h"
#include "api/users_lookup.h"
#include "api/web_module.h"
#include "base/error.h"
#include "json/error_array.h"
#include "platform/http/name_value_list.h"
#include "platform/log/log.h"
#include "platform/metrics/metrics.h"

namespace vlqz::api {

// Logs in as the server user the headers name or, for targets "alias" and
// "apikey", with the service login and checks that the user exists in
// "Users" (one matching row is success; the user's server login is not
// tried, but it must pass the authorised-users gate). Every failure is a 401.
void TestConnection(WebModule& module, const Request& request, Response& response) {
  if (log::Enabled(log::Level::kDebug))
    log::Debug("WebModule2Test Connection Request Content", MaskedLogValue(request, request.Content()));
  try {
    const LoginKind kind = LoginKindOf(request.GetFieldByName("target"));
    const bool checks_user = kind == LoginKind::kAlias || kind == LoginKind::kApiKey;
    const ConnectionHeaders headers = ReadConnectionHeaders(request);
    RequestSession session(module, headers, checks_user ? LoginKind::kService : LoginKind::kServer);
    if (checks_user) {
      const std::uint16_t key = module.options().scrambler_start_key;
      const std::string user = kind == LoginKind::kApiKey ? std::string() : headers.username;
      CheckLoginAllowed(module, headers, kind, user);
      try {
        CheckUserExists(session.query(), kind, headers, key);
        metrics::CountLogin(true);
      } catch (const AuthenticationError&) {
        RecordFailedLogin(module, headers, user);
        throw;
      }
      // The user's requests would log in as its server login: the
      // authorised-users gate applies to that login here too.
      const std::string& filter = module.Access().name_filter;
      if (!filter.empty() &&
          !NameFilterAllows(filter, LookUpServerLogin(session.query(), kind, headers, key).user_name))
        throw Error("Remote Access Denied");
    }
    response.SetContent("{\"id\": \"1\", \"data\": \"Connected OK\"}");
  } catch (const std::exception& e) {
    response.SetContent(json::ErrorArray(e.what()));
    response.SetStatusCode(401);
  }
  if (log::Enabled(log::Level::kDebug))
    log::Debug("WebModule2Test Connection Response Content", MaskedLogValue(request, response.Content()));
}

// Answers 200 with an empty text body; the headers go to the log only.
void HeaderEcho(WebModule&, const Request& request, Response& response) {
  response.SetContentType("text/plain");
  response.SetContent("");
  for (const auto& [name, value] : request.RawHeaders()) {
    // Secret headers never reach the log in the clear.
    log::Debug("Header Info", name + "=" + log::MaskSecret(name, request.GetFieldByName(name)));
  }
  log::Debug("Header Test Request", request.Content());
  http::NameValueList fields;
  request.ExtractQueryFields(fields);
  log::Debug("Header Test String List", fields.Text());
}

// The fixed error answer, with the headers of a failed resource answer.
void ErrorTest(WebModule&, const Request&, Response& response) {
  response.SetContent(json::ErrorArray("An error message"));
  response.SetStatusCode(422);
  SetFailureHeaders(response, "Error Test");
}

}  // namespace vlqz::api
