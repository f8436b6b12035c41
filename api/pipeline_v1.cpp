// The stored-query pipeline of the api_v1 routes, `ProcessQueryZapier`: one
// database session per call, one pass per request data set (one, or one per
// "details" element for a detail post), each pass finding the stored query,
// typing and binding its parameters under the parse lock and answering in
// the mode's JSON form.
#include <optional>
#include <sstream>

#include "api/json/dataset_converter.h"
#include "api/json/error_array.h"
#include "api/json/master_detail.h"
#include "api/schema_catalog_adapter.h"
#include "api/sql/parse_lock.h"
#include "api/sql/request_json.h"
#include "api/web_module.h"
#include "platform/crash/crash_reporter.h"
#include "platform/error.h"
#include "platform/guid/guid.h"
#include "platform/http/name_value_list.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

// Clears a flag on every way out of a scope.
class FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }

 private:
  bool& flag_;
};

// The URL query fields as name=value lines, percent-decoded once more than
// the HTTP layer did.
RequestValues DecodedQueryFields(const Request& request, std::string& text) {
  text = http::UrlDecode(request.QueryFields().Text());
  RequestValues values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) values.emplace_back(line, "");
    else values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

}  // namespace

void TVelomar_QZ_API_Handler::ProcessQueryZapier(const Request& request, TMode mode, Response& response,
                                                 const std::string& alternative_sql) {
  if (FLocked) {
    log::Send("Thread is locked", FModuleId);
    response.SetContent(json::ErrorArray("Asynchronous requets not supported"));
    response.SetStatusCode(422);
    return;
  }
  FlagGuard locked(FLocked);
  std::string body = request.Content();
  log::Send("Process Query", MaskRequestSecrets(request, body));

  // Failures up to here leave for the server's 500 answer.
  ConnectForQuery(ReadConnectionHeaders(request));

  try {
    try {
      int detail_count = 0;
      if (mode == mtPostDetail) detail_count = json::GetJSONDetailCount(request.Content()) - 1;
      for (int detail = 0; detail <= detail_count; ++detail)
        RunPass(request, mode, response, alternative_sql, body, detail);
    } catch (...) {
      DisconnectDatabase();
      throw;
    }
    DisconnectDatabase();
  } catch (const std::exception& e) {
    response.SetContent(json::ErrorArray(e.what()));
    response.SetStatusCode(422);
    crash::Report(e);
  }
  log::Send(MaskRequestSecrets(request, response.Content()), "");
}

RequestValues TVelomar_QZ_API_Handler::PassValues(const Request& request, TMode mode,
                                                 const std::string& alternative_sql, const std::string& body,
                                                 int detail) {
  RequestValues values;
  if (mode == mtPostMaster || mode == mtPostDetail) {
    // The key is bound, never spliced; a text that is no braced GUID finds no
    // stored query, like an unknown key.
    std::string idx;
    if (IsBracedGuid(alternative_sql)) {
      FnxQuery->SetSQL("SELECT IDX FROM \"QBE\" where APIKey = :APIKey;");
      FnxQuery->ParamByName("APIKey").set_type(data::TFieldType::ftGuid);
      FnxQuery->ParamByName("APIKey").SetAsGuid(*NormalizeGuid(alternative_sql));
      data::DataSet& rows = FnxQuery->Open();
      if (!rows.IsEmpty()) idx = rows.AsString("IDX");
    }
    values.emplace_back("qbe_id", idx);
    if (mode == mtPostMaster) GetParamValuefromJSON(body, values);
    else GetParamValuefromJSON(json::GetJSONDetailRow(body, detail), values);
    FnxQuery->Close();
    return values;
  }
  std::string text;
  values = DecodedQueryFields(request, text);
  log::Send("Params Decoded", MaskRequestSecrets(request, text));
  return values;
}

std::unique_ptr<ParameterList> TVelomar_QZ_API_Handler::DiscoverParams() {
  SchemaCatalogAdapter catalog(FnxDatabase->ReadSchema());
  api::LockWatchdog watchdog{FTimeout.get(), [this](std::function<void()> end) { SetLockHoldEnder(std::move(end)); }};
  return GetParamTypes(FnxQuery->sql(), &catalog, SQL_lock(), std::move(watchdog));
}

void TVelomar_QZ_API_Handler::RunPass(const Request& request, TMode mode, Response& response,
                                      const std::string& alternative_sql, const std::string& body, int detail) {
  log::Send("Detail", detail);
  RequestValues values = PassValues(request, mode, alternative_sql, body, detail);

  auto qbe_id = FindRequestValue(values, "qbe_id");
  if (!qbe_id) {
    log::Send("No qbe_id value received", "");
    return;
  }
  std::int32_t id = ReadInt32(*qbe_id);
  FnxQuery->SetSQL("SELECT QBESQL, Callback FROM \"QBE\" where IDX = " + std::to_string(id) + ";");
  std::string qbe_sql;
  {
    data::DataSet& rows = FnxQuery->Open();
    if (!rows.IsEmpty()) qbe_sql = rows.AsString("QBESQL");
    FCallBackMessage = rows.IsEmpty() ? std::string() : rows.AsString("Callback");
  }
  FnxQuery->Close();
  FnxQuery->SetSQL(qbe_sql);
  log::Send("Query param count", static_cast<std::int64_t>(FnxQuery->ParamCount()));

  std::unique_ptr<ParameterList> list = DiscoverParams();
  try {
    auto header = HeaderWhenNeeded(list.get(), qbe_sql, sql::HeaderTrim::kNameAndType);
    TypeAndBindParams(FnxQuery->params(), list.get(), header, values, mode);
  } catch (...) {
    FreeParameterList(std::move(list));
    throw;
  }
  FreeParameterList(std::move(list));

  if (mode == mtData || mode == mtPostMaster || mode == mtPostDetail) DataRun(mode, response);
  else ShapeRun(mode, response);
}

void TVelomar_QZ_API_Handler::ShapeRun(TMode mode, Response& response) {
  if (mode == mtParams) {
    log::Send("Processing Parameters. Param count:", static_cast<std::int64_t>(FnxQuery->ParamCount()));
    std::optional<std::string> params;
    if (FnxQuery->ParamCount() > 0) params = json::IConverter::Params(FnxQuery->params()).AsJSONParams();
    response.SetContent(params.value_or(std::string(json::kEmptyResult)));
    return;
  }
  log::Send(mode == mtMeta ? "Processing Meta" : "Processing Fields", "");
  data::DataSet& rows = FnxQuery->Open();
  if (json::IsMasterDetail(rows)) {
    response.SetContent(json::MasterDetailtoJSON(rows, true));
    return;
  }
  auto converter = json::IConverter::DataSet(rows);
  auto shape = mode == mtMeta ? converter.AsJSONStructure() : converter.AsJSON_TFieldStructure();
  response.SetContent(shape.value_or(std::string(json::kEmptyResult)));
}

void TVelomar_QZ_API_Handler::DataRun(TMode mode, Response& response) {
  log::Send("Processing Data", "");
  if (mode == mtPostDetail) {
    data::Param& master = FnxQuery->ParamByName("MasterID");
    master.set_type(data::TFieldType::ftInteger);
    master.SetAsInteger(FPostMaster);
  }
  data::DataSet& rows = FnxQuery->Open();
  if (mode == mtPostMaster) {
    std::size_t col = rows.FieldIndex("MasterID");
    FPostMaster = rows.IsEmpty() ? 0 : rows.AsInteger(col);
  }
  if (rows.Bof() && rows.Eof()) {
    response.SetContent(std::string(json::kEmptyResult));
    return;
  }
  if (json::IsMasterDetail(rows)) {
    response.SetContent(json::MasterDetailtoJSON(rows, false));
    return;
  }
  response.SetContent(json::IConverter::DataSet(rows).AsJSONArray().value_or(std::string(json::kEmptyResult)));
  if (!FCallBack) return;

  std::optional<std::size_t> record_col = rows.FindField("RecordID");
  if (record_col) FCallBack->SetRecordID(rows.AsInteger(*record_col));
  if (FCallBackMessage.empty() || FCallBackMessage == kNilGuid) return;
  FCallBack->SetMessageType(StringToGUID(FCallBackMessage));
  FCallBack->Broadcast();
  if (record_col)
    log::Send("Sent " + std::to_string(rows.AsInteger(*record_col)) + " - " + FCallBackMessage + " CALLBACK TO QZ",
              "");
  else
    log::Send("Sent NULL - " + FCallBackMessage + " CALLBACK TO QZ", "");
}

}  // namespace vlqz::api
