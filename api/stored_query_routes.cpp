// The /api_v1/ routes that run stored queries, and the catalogue of them.
#include <memory>

#include "api/connection.h"
#include "api/pipeline_steps.h"
#include "api/request_session.h"
#include "api/routes.h"
#include "api/stored_query_pipeline.h"
#include "api/web_module.h"
#include "base/guid.h"
#include "base/number_text.h"
#include "json/dataset_converter.h"
#include "json/error_array.h"
#include "platform/http/name_value_list.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

// Header values are one line: line breaks of a message become blanks.
std::string OneLine(std::string text) {
  // A CR LF pair turns into two blanks, because each character is replaced on its own and the
  // length stays the same: "a\r\nb" gives "a", two blanks, "b".
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

void StoredQueryRows(WebModule& module, const Request& request, Response& response) {
  RunStoredQuery(module, request, QueryMode::kData, response, kNilGuid);
}

void StoredQueryMetadata(WebModule& module, const Request& request, Response& response) {
  RunStoredQuery(module, request, QueryMode::kMeta, response, kNilGuid);
}

void StoredQueryParameters(WebModule& module, const Request& request, Response& response) {
  RunStoredQuery(module, request, QueryMode::kParams, response, kNilGuid);
}

void StoredQueryFields(WebModule& module, const Request& request, Response& response) {
  RunStoredQuery(module, request, QueryMode::kField, response, kNilGuid);
}

void PostData(WebModule& module, const Request& request, Response& response) {
  log::Debug("Post Data", request.Content());
  // A true result ends the request here, before RunStoredQuery opens a database session for it.
  if (RefuseBody(request, response, &CheckBodyText)) return;
  RunStoredQuery(module, request, QueryMode::kData, response, kNilGuid);
}

// Both keys come from the URL's query part, not from the body, and are URL-decoded here before
// they are used as API keys. The body needs no check at this point, since RunMasterDetailPost
// checks it before anything runs.
void PostMasterDetail(WebModule& module, const Request& request, Response& response) {
  const std::string master_key = http::UrlDecode(request.QueryFields().Value("master_id"));
  const std::string detail_key = http::UrlDecode(request.QueryFields().Value("detail_id"));
  RunMasterDetailPost(module, request, response, master_key, detail_key);
}

// Works outside the stored-query pipeline with a session of its own. The headers, the access check
// and the opening of the session all sit inside the try, so a failed connection is answered here
// with 422, where the pipeline would let it leave for the 500 answer.
void StoredQueryCatalogue(WebModule& module, const Request& request, Response& response) {
  // The level is tested first so that the masked copy of the body is built only when it will be
  // logged.
  if (log::Enabled(log::Level::kDebug)) log::Debug(MaskedLogValue(request, request.Content()), "");
  try {
    const ConnectionHeaders headers = ReadConnectionHeaders(request);
    const LoginKind login = LoginKindOf(headers.target);
    // Refused before the session is constructed, so a service login that the access rules do not
    // allow never causes a connection.
    if (login == LoginKind::kService && !module.Access().allow_anonymous) throw Error("Remote Access Denied");
    RequestSession session(module, headers, login);
    db::Query& query = session.query();
    QueryValues(request);  // logs "Params Decoded"
    // Only a decimal whole number reaches the statement.
    if (auto query_type = request.QueryFields().Find("query_type"))
      query.SetSQL("select IDX as id, QBEName as description from QBE WHERE QueryType = " +
                   std::to_string(ReadInt32(http::UrlDecode(*query_type))) + ";");
    // Right after opening, Bof and Eof are both true only for an empty result. That case and a
    // converter that yields no array get the same NoDataArray answer.
    data::DataSet& rows = query.Open();
    if (rows.Bof() && rows.Eof())
      response.SetContent(json::NoDataArray());
    else
      response.SetContent(json::DataSetJson(rows).AsJSONArray().value_or(json::NoDataArray()));
  } catch (const std::exception& e) {
    response.SetContent(json::ErrorArray(e.what()));
    response.SetStatusCode(422);
    // A blank is not allowed in a header name (clients reject the whole
    // answer), and a line break would end the header early.
    response.SetCustomHeader("Error-Message", OneLine(e.what()));
    RecordFailure(request, e);
    // Skips the debug entry below, which is therefore written for successful answers only.
    return;
  }
  if (log::Enabled(log::Level::kDebug)) log::Debug(MaskedLogValue(request, response.Content()), "");
}

}  // namespace vlqz::api
