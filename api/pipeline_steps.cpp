/*
 * Supplies the separate steps from which a query request is assembled: open a session, gather
 * values, load and type a statement, write the rows or a failure, and send the callback. The
 * session's single query object carries the state between steps, so its SQL must be set before the
 * parameters are typed and the parameters typed before it is opened. Failures travel as
 * exceptions; RefuseBody alone catches them here, and RecordFailure sorts them by their runtime
 * type.
 */
#include "api/pipeline_steps.h"

#include <sstream>

#include "api/connection.h"
#include "api/sql/param_types.h"
#include "api/sql/parse_lock.h"
#include "api/web_module.h"
#include "base/error.h"
#include "base/guid.h"
#include "base/number_text.h"
#include "base/text.h"
#include "json/dataset_converter.h"
#include "json/error_array.h"
#include "json/master_detail.h"
#include "platform/crash/crash_reporter.h"
#include "platform/db/database_error.h"
#include "platform/db/schema.h"
#include "platform/http/name_value_list.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

// The SQL analyzer's view of the open database: its schema, read once.
class SchemaCatalogAdapter : public SchemaCatalog {
 public:
  explicit SchemaCatalogAdapter(db::Schema schema) : schema_(std::move(schema)) {}
  std::optional<data::TFieldType> ColumnType(std::string_view table, std::string_view column) const override {
    return schema_.ColumnType(table, column);
  }
  bool HasTable(std::string_view table) const override { return schema_.FindTable(table) != nullptr; }

 private:
  const db::Schema schema_;
};

}  // namespace

std::unique_ptr<RequestSession> OpenPipelineSession(WebModule& module, const http::Request& request) {
  // The level test comes first so that the body is not masked for an entry nobody will see.
  if (log::Enabled(log::Level::kDebug)) log::Debug("Process Query", MaskedLogValue(request, request.Content()));
  const ConnectionHeaders headers = ReadConnectionHeaders(request);
  const LoginKind login = LoginKindOf(headers.target);
  // This check precedes the session's construction, so a refused request opens neither engine nor
  // database.
  if (login == LoginKind::kService && !module.Access().allow_anonymous) throw Error("Remote Access Denied");
  return std::make_unique<RequestSession>(module, headers, login);
}

// Exceptions other than vlqz::Error are not caught and reach the caller without an answer being
// written here.
bool RefuseBody(const http::Request& request, http::Response& response, void (*check)(std::string_view body)) {
  try {
    check(request.Content());
    return false;
  } catch (const Error& e) {
    WriteFailure(response, e.what());
    RecordFailure(request, e);
    return true;
  }
}

void AppendRequestLines(std::string_view text, RequestValues& values) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // getline breaks at LF, so a CR LF line still ends in CR. "a=1\r\n\r\nb" gives ("a", "1") and
    // ("b", ""), the middle line being empty once its CR is gone.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The split is at the first "=", so "x=a=b" gives the name "x" and the value "a=b".
    auto eq = line.find('=');
    if (eq == std::string::npos)
      values.emplace_back(line, "");
    else
      values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
}

RequestValues QueryValues(const http::Request& request) {
  // Each field is decoded once more on its own: a value that was encoded
  // twice arrives decoded, and a line break inside a value stays part of
  // that value instead of starting another field.
  RequestValues values;
  std::string text;
  for (const auto& [name, value] : request.QueryFields().pairs()) {
    // For example, "a%252Cb" in the URL leaves the HTTP layer as "a%2Cb" and becomes "a,b" here.
    values.emplace_back(http::UrlDecode(name), http::UrlDecode(value));
    text += values.back().first + "=" + values.back().second + "\r\n";
  }
  if (log::Enabled(log::Level::kDebug)) log::Debug("Params Decoded", MaskedLogValue(request, text));
  return values;
}

std::string LoadStoredQuery(db::Query& query, std::string_view qbe_id) {
  // The id is parsed to a number first, so the statement receives the digits of that number and
  // not the request's text.
  const std::int32_t id = ReadInt32(qbe_id);
  query.SetSQL("SELECT QBESQL, Callback FROM \"QBE\" where IDX = " + std::to_string(id) + ";");
  std::string stored_sql, callback_id;
  // The rows belong to the query, which is about to be closed and given other SQL; both columns
  // are therefore copied into strings first. With no row the strings stay empty.
  const data::DataSet& rows = query.Open();
  if (!rows.IsEmpty()) {
    stored_sql = rows.AsString("QBESQL");
    callback_id = rows.AsString("Callback");
  }
  query.Close();
  query.SetSQL(stored_sql);
  return callback_id;
}

void TypeQueryParams(WebModule& module, RequestSession& session, const RequestValues& values, QueryMode mode,
                     std::string_view header_sql, sql::HeaderTrim trim) {
  // The SQL analyzed is whatever the query holds now, so LoadStoredQuery or a SetSQL call has to
  // come before this.
  db::Query& query = session.query();
  log::Debug("Query param count", static_cast<std::int64_t>(query.ParamCount()));
  SchemaCatalogAdapter catalog(session.database().ReadSchema());
  std::unique_ptr<ParameterList> list = GetParamTypes(query.sql(), &catalog, SQL_lock(), module.ParseLockWatchdog());
  auto header = HeaderWhenNeeded(list.get(), header_sql, trim);
  TypeAndBindParams(query.params(), list.get(), header, values, mode);
}

bool WriteRows(data::DataSet& rows, http::Response& response) {
  // A data set that is at its beginning and its end at once has no rows.
  if (rows.Bof() && rows.Eof()) {
    response.SetContent(std::string(json::kEmptyResult));
    return false;
  }
  if (json::IsMasterDetail(rows)) {
    response.SetContent(json::MasterDetailtoJSON(rows, false));
    return false;
  }
  response.SetContent(json::DataSetJson(rows).AsJSONArray().value_or(std::string(json::kEmptyResult)));
  return true;
}

void WriteFailure(http::Response& response, std::string_view message) {
  response.SetContent(json::ErrorArray(message));
  response.SetStatusCode(422);
}

void CheckBodyText(std::string_view body) {
  // NUL is a valid UTF-8 character, so the encoding check alone would let it through.
  if (body.find('\0') != std::string_view::npos || !IsValidUtf8(body)) throw Error(kBadBodyText);
}

void RecordFailure(const http::Request& request, const std::exception& error) {
  // The casts look at the object's runtime type, so callers must pass the caught exception by
  // reference and not a sliced copy.
  const auto* expected = dynamic_cast<const Error*>(&error);
  if (!expected) {
    crash::Report(error);
    return;
  }
  log::Write(log::Level::kWarning, kLogCategory, request.PathInfo(), MaskedLogValue(request, error.what()));
  const auto* database_error = dynamic_cast<const db::DatabaseError*>(&error);
  if (database_error && database_error->code() == db::kLostConnection) crash::Report(error);
}

void SendCallback(RequestSession& session, data::DataSet& rows, const std::string& callback_id) {
  callback::Messenger* messenger = session.messenger();
  // RequestSession creates a messenger for server logins alone; for other logins there is nobody
  // to tell.
  if (!messenger) return;
  std::optional<std::size_t> record_col = rows.FindField("RecordID");
  // The record id is stored even when the callback id turns out to be empty or nil, in which case
  // no message is broadcast.
  if (record_col) messenger->SetRecordID(rows.AsInteger(*record_col));
  if (callback_id.empty() || callback_id == kNilGuid) return;
  messenger->SetMessageType(StringToGUID(callback_id));
  messenger->Broadcast();
  if (record_col)
    log::Debug("Sent " + std::to_string(rows.AsInteger(*record_col)) + " - " + callback_id + " CALLBACK TO QZ", "");
  else
    log::Debug("Sent NULL - " + callback_id + " CALLBACK TO QZ", "");
}

}  // namespace vlqz::api
