// The resource pipeline of the api_v2 routes, `ProcessQueryAPI`: the twin of
// the stored-query pipeline for one SQL template, or for the stored query a
// "qbe_id" request value names. It filters the statement for every method;
// for GET it also counts the filtered rows and cuts out a page. A successful
// data answer carries the "Record_count", "Record_size" and
// "Remote_duration" headers; a failure carries them as -1 beside
// "Error_Message".
#include <algorithm>

#include "api/json/dataset_converter.h"
#include "api/json/error_array.h"
#include "api/json/master_detail.h"
#include "api/resource_headers.h"
#include "api/web_module.h"
#include "platform/log/log.h"

namespace vlqz::api {

void TVelomar_QZ_API_Handler::ProcessQueryAPI(const Request& request, TMode mode, Response& response,
                                              const std::string& /*alternative_sql*/, const std::string& api_sql) {
  const auto start = std::chrono::steady_clock::now();
  // Failures up to here leave for the server's 500 answer.
  OpenPipelineSession(request, request.Content());

  try {
    InSession([&] { ResourcePass(request, mode, response, api_sql, start); });
  } catch (const std::exception& e) {
    response.SetContent(json::ErrorArray(e.what()));
    response.SetStatusCode(422);
    response.SetCustomHeader("Error_Message", UrlEncode(e.what()));
    response.SetCustomHeader("Record_count", "-1");
    response.SetCustomHeader("Record_size", "-1");
    response.SetCustomHeader("Remote_duration", "-1");
  }
  log::Send("Response.Content", MaskRequestSecrets(request, response.Content()));
}

void TVelomar_QZ_API_Handler::ResourcePass(const Request& request, TMode mode, Response& response,
                                           const std::string& api_sql, std::chrono::steady_clock::time_point start) {
  log::Send("Detail", 0);
  // The URL query's lines come first, so they win over the form's.
  RequestValues values = QueryValues(request);
  if (auto form = request.ContentFields().Find("Parameters")) AppendRequestLines(*form, values);

  if (auto qbe_id = FindRequestValue(values, "qbe_id")) {
    LoadStoredQuery(*qbe_id);
  } else if (!api_sql.empty()) {
    FnxQuery->Close();
    FnxQuery->SetSQL(api_sql);
  } else {
    log::Send("No qbe_id value received", "");
    return;
  }
  TypeQueryParams(values, mode, FnxQuery->sql(), sql::HeaderTrim::kWholeLine);
  ResourceDataRun(request, response, start);
}

void TVelomar_QZ_API_Handler::ResourceDataRun(const Request& request, Response& response,
                                              std::chrono::steady_clock::time_point start) {
  log::Send("Processing Data", "");
  const http::NameValueList& fields = request.QueryFields();
  if (auto filter = fields.Find("Filter")) ApplyFilter(*filter);

  std::int64_t record_count = 0;
  if (request.MethodType() == http::Method::kGet) {
    record_count = CountRows();
    auto page_no = fields.Find("PageNo");
    auto page_size = fields.Find("PageSize");
    if (page_no && page_size) {
      std::int32_t page_number = ReadInt32(*page_no);
      std::int32_t batch_size = ReadInt32(*page_size);
      FnxQuery->SetSQL(GetRecordSubSetQuery(FnxQuery->sql(), page_number, batch_size));
    }
  }

  data::DataSet& rows = FnxQuery->Open();
  if (rows.Bof() && rows.Eof()) {
    response.SetContent(std::string(json::kEmptyResult));
    return;
  }
  if (json::IsMasterDetail(rows)) {
    response.SetContent(json::MasterDetailtoJSON(rows, false));
    return;
  }
  const int record_size = RecordSize(rows);
  response.SetContent(json::IConverter::DataSet(rows).AsJSONArray().value_or(std::string(json::kEmptyResult)));
  response.SetCustomHeader("Record_count", std::to_string(record_count));
  response.SetCustomHeader("Record_size", std::to_string(record_size));
  response.SetCustomHeader("Remote_duration", DurationInDaysText(std::chrono::steady_clock::now() - start));
  SendCallback(rows);
}

// A filter that cannot be applied leaves the statement as it is.
void TVelomar_QZ_API_Handler::ApplyFilter(const std::string& filter) {
  std::vector<std::string> lines = SplitFilterLines(filter);
  if (std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find('=') != l.npos; })) return;
  FilteredQuery filtered = FilterQuery(FnxQuery->sql(), lines, ProbeResultColumns());
  if (filtered.sql == FnxQuery->sql()) return;
  FnxQuery->SetSQL(filtered.sql);
  if (!filtered.has_param) return;
  data::Param& value = FnxQuery->ParamByName(filtered.param_name);
  value.set_type(data::TFieldType::ftString);
  value.SetAsString(filtered.param_value);
}

// Counting failures cost the request nothing: the count stays 0.
std::int64_t TVelomar_QZ_API_Handler::CountRows() {
  const std::string temp_SQL_store = FnxQuery->sql();
  std::int64_t count = 0;
  try {
    FnxQuery->SetSQL(GetRecordCountQuery(temp_SQL_store));
    count = FnxQuery->Open().AsLargeInt(FnxQuery->rows().FieldIndex("__Counter"));
    FnxQuery->Close();
  } catch (const std::exception& e) {
    log::Send("Error counting records", e.what());
  }
  FnxQuery->SetSQL(temp_SQL_store);
  return count;
}

std::vector<ResultColumn> TVelomar_QZ_API_Handler::ProbeResultColumns() {
  const std::string sql = FnxQuery->sql();
  std::vector<ResultColumn> columns;
  try {
    // Only a single row-returning statement gets this far, so nothing that
    // writes runs twice.
    FnxQuery->SetSQL(GetRecordSubSetQuery(sql, 1, 1));
    for (const data::Field& f : FnxQuery->Open().fields()) columns.push_back({f.name, f.source_table, f.source_column});
  } catch (const std::exception&) {
    columns.clear();
  }
  FnxQuery->SetSQL(sql);
  return columns;
}

}  // namespace vlqz::api
