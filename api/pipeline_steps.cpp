// Steps shared by the two query pipelines (pipeline_v1.cpp and
// pipeline_v2.cpp): opening the request's session, reading the request
// values, loading a stored query by id, typing and binding its parameters,
// and the callback after a data run.
#include <sstream>

#include "api/schema_catalog_adapter.h"
#include "api/sql/parse_lock.h"
#include "api/web_module.h"
#include "platform/http/name_value_list.h"
#include "platform/log/log.h"

namespace vlqz::api {

void AppendRequestLines(std::string_view text, RequestValues& values) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos)
      values.emplace_back(line, "");
    else
      values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
}

void TVelomar_QZ_API_Handler::OpenPipelineSession(const Request& request, const std::string& body) {
  log::Send("Process Query", MaskRequestSecrets(request, body));
  ConnectForQuery(ReadConnectionHeaders(request));
}

void TVelomar_QZ_API_Handler::InSession(const std::function<void()>& steps) {
  try {
    steps();
  } catch (...) {
    DisconnectDatabase();
    throw;
  }
  DisconnectDatabase();
}

// The URL query fields are percent-decoded once more than the HTTP layer did.
RequestValues TVelomar_QZ_API_Handler::QueryValues(const Request& request) {
  std::string text = http::UrlDecode(request.QueryFields().Text());
  RequestValues values;
  AppendRequestLines(text, values);
  log::Send("Params Decoded", MaskRequestSecrets(request, text));
  return values;
}

void TVelomar_QZ_API_Handler::LoadStoredQuery(const std::string& qbe_id) {
  std::int32_t id = ReadInt32(qbe_id);
  FnxQuery->SetSQL("SELECT QBESQL, Callback FROM \"QBE\" where IDX = " + std::to_string(id) + ";");
  std::string qbe_sql;
  {
    data::DataSet& rows = FnxQuery->Open();
    if (!rows.IsEmpty()) qbe_sql = rows.AsString("QBESQL");
    FCallBackMessage = rows.IsEmpty() ? std::string() : rows.AsString("Callback");
  }
  FnxQuery->Close();
  FnxQuery->SetSQL(qbe_sql);
}

std::unique_ptr<ParameterList> TVelomar_QZ_API_Handler::DiscoverParams() {
  SchemaCatalogAdapter catalog(FnxDatabase->ReadSchema());
  api::LockWatchdog watchdog{FTimeout.get(), [this](std::function<void()> end) { SetLockHoldEnder(std::move(end)); }};
  return GetParamTypes(FnxQuery->sql(), &catalog, SQL_lock(), std::move(watchdog));
}

void TVelomar_QZ_API_Handler::TypeQueryParams(const RequestValues& values, TMode mode, std::string_view header_sql,
                                              sql::HeaderTrim trim) {
  log::Send("Query param count", static_cast<std::int64_t>(FnxQuery->ParamCount()));
  std::unique_ptr<ParameterList> list = DiscoverParams();
  try {
    auto header = HeaderWhenNeeded(list.get(), header_sql, trim);
    TypeAndBindParams(FnxQuery->params(), list.get(), header, values, mode);
  } catch (...) {
    FreeParameterList(std::move(list));
    throw;
  }
  FreeParameterList(std::move(list));
}

void TVelomar_QZ_API_Handler::SendCallback(data::DataSet& rows) {
  if (!FCallBack) return;
  std::optional<std::size_t> record_col = rows.FindField("RecordID");
  if (record_col) FCallBack->SetRecordID(rows.AsInteger(*record_col));
  if (FCallBackMessage.empty() || FCallBackMessage == kNilGuid) return;
  FCallBack->SetMessageType(StringToGUID(FCallBackMessage));
  FCallBack->Broadcast();
  if (record_col)
    log::Send("Sent " + std::to_string(rows.AsInteger(*record_col)) + " - " + FCallBackMessage + " CALLBACK TO QZ", "");
  else
    log::Send("Sent NULL - " + FCallBackMessage + " CALLBACK TO QZ", "");
}

}  // namespace vlqz::api
