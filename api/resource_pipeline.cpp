/*
 * Answers one resource request in a fixed order: check the body, open a session, pick the
 * statement, type its parameters, filter, for GET count and page, run, then write rows and
 * headers. From the statement on, the steps share the session's single query object, so the SQL
 * text it holds is the state handed along, and a step that swaps in a helper statement puts the
 * original back. Standard exceptions thrown once the session is open become a failure answer here.
 */
#include "api/resource_pipeline.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "api/connection.h"
#include "api/pipeline_steps.h"
#include "api/request_session.h"
#include "api/resource_headers.h"
#include "api/sql/query_rewriter.h"
#include "api/web_module.h"
#include "base/number_text.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

using Clock = std::chrono::steady_clock;

// Holds the module, session and request by reference, so they must outlive it.
class ResourcePass {
 public:
  ResourcePass(WebModule& module, RequestSession& session, const http::Request& request, Clock::time_point start)
      : module_(module), session_(session), query_(session.query()), request_(request), start_(start) {}

  void Run(QueryMode mode, const std::string& template_sql, http::Response& response) {
    log::Debug("Detail", 0);
    // The URL query's lines come first, so they win over the form's.
    RequestValues values = QueryValues(request_);
    if (auto form = request_.ContentFields().Find("Parameters")) AppendRequestLines(*form, values);

    if (auto qbe_id = FindRequestValue(values, "qbe_id")) {
      // A stored query wins over the route's template, and its returned id is kept for the
      // callback; with a template callback_id_ stays empty.
      callback_id_ = LoadStoredQuery(query_, *qbe_id);
    } else if (!template_sql.empty()) {
      query_.Close();
      query_.SetSQL(template_sql);
    } else {
      log::Debug("No qbe_id value received", "");
      // With neither source the pass leaves the response as it came, without rows or headers.
      return;
    }
    // Parameters are typed from the statement now in the query, so this must follow the choice
    // above and precede the first run.
    TypeQueryParams(module_, session_, values, mode, query_.sql(), sql::HeaderTrim::kWholeLine);
    DataRun(response);
  }

 private:
  void DataRun(http::Response& response) {
    log::Debug("Processing Data", "");
    const http::NameValueList& fields = request_.QueryFields();
    if (auto filter = fields.Find("Filter")) ApplyFilter(*filter);

    std::int64_t record_count = 0;
    if (request_.MethodType() == http::Method::kGet) {
      // Counted after the filter but before the page is cut: 240 matching rows read in pages of 25
      // report 240, not 25. Other methods report 0.
      record_count = CountRows();
      auto page_no = fields.Find("PageNo");
      auto page_size = fields.Find("PageSize");
      if (page_no && page_size) {
        const std::int32_t page_number = ReadInt32(*page_no);
        const std::int32_t batch_size = ReadInt32(*page_size);
        const std::string page = GetRecordSubSetQuery(query_.sql(), page_number, batch_size);
        query_.SetSQL(page);
      }
    }

    data::DataSet& rows = query_.Open();
    // When WriteRows returns false, no headers are set and no callback is sent.
    if (!WriteRows(rows, response)) return;
    response.SetCustomHeader("Record_count", std::to_string(record_count));
    response.SetCustomHeader("Record_size", std::to_string(RecordSize(rows)));
    // start_ was taken before the session was opened, so login time counts too.
    response.SetCustomHeader("Remote_duration", DurationInDaysText(Clock::now() - start_));
    SendCallback(session_, rows, callback_id_);
  }

  // A filter that cannot be applied leaves the statement as it is.
  void ApplyFilter(const std::string& filter) {
    std::vector<std::string> lines = SplitFilterLines(filter);
    if (std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find('=') != l.npos; })) return;
    // Probe first: the probe sets the query's SQL, so the statement is read
    // only afterwards, as a copy.
    const std::vector<ResultColumn> columns = ProbeResultColumns();
    const std::string statement = query_.sql();
    FilteredQuery filtered = FilterQuery(statement, lines, columns);
    if (filtered.sql == statement) return;
    query_.SetSQL(filtered.sql);
    // The filter value may be left as a parameter of the new statement. It can be bound only once
    // SetSQL has put that statement in place, and it is bound as a string.
    if (!filtered.has_param) return;
    data::Param& value = query_.ParamByName(filtered.param_name);
    value.set_type(data::TFieldType::ftString);
    value.SetAsString(filtered.param_value);
  }

  // Counting failures cost the request nothing: the count stays 0.
  std::int64_t CountRows() {
    const std::string statement = query_.sql();
    std::int64_t count = 0;
    try {
      query_.SetSQL(GetRecordCountQuery(statement));
      count = query_.Open().AsLargeInt(query_.rows().FieldIndex("__Counter"));
      query_.Close();
    } catch (const std::exception& e) {
      log::Warning("Error counting records", e.what());
    }
    // Runs after a caught error as well as after success; otherwise the count statement would be
    // run as the data query.
    query_.SetSQL(statement);
    return count;
  }

  // The columns the statement returns, read from a one-row run of it; empty
  // when the statement does not run or is no single SELECT.
  std::vector<ResultColumn> ProbeResultColumns() {
    const std::string statement = query_.sql();
    std::vector<ResultColumn> columns;
    try {
      // Only a single row-returning statement gets this far, so nothing that
      // writes runs twice.
      query_.SetSQL(GetRecordSubSetQuery(statement, 1, 1));
      for (const data::Field& f : query_.Open().fields()) columns.push_back({f.name, f.source_table, f.source_column});
    } catch (const std::exception&) {
      // Drops columns gathered before an error, so FilterQuery gets a full list or none.
      columns.clear();
    }
    query_.SetSQL(statement);
    return columns;
  }

  WebModule& module_;
  RequestSession& session_;
  db::Query& query_;
  const http::Request& request_;
  const Clock::time_point start_;
  std::string callback_id_;
};

}  // namespace

void SetFailureHeaders(http::Response& response, const std::string& error_message) {
  response.SetCustomHeader("Error_Message", error_message);
  response.SetCustomHeader("Record_count", "-1");
  response.SetCustomHeader("Record_size", "-1");
  response.SetCustomHeader("Remote_duration", "-1");
}

void RunResourceQuery(WebModule& module, const http::Request& request, QueryMode mode, http::Response& response,
                      const std::string& template_sql) {
  const auto start = Clock::now();
  // Checked before a session is opened, so a refused body costs no login.
  if (request.MethodType() != http::Method::kGet && RefuseBody(request, response, &CheckBodyText)) {
    SetFailureHeaders(response, UrlEncode(kBadBodyText));
    return;
  }
  // Failures up to here leave for the server's 500 answer.
  std::unique_ptr<RequestSession> session = OpenPipelineSession(module, request);

  try {
    ResourcePass(module, *session, request, start).Run(mode, template_sql, response);
    session.reset();
  } catch (const std::exception& e) {
    session.reset();
    WriteFailure(response, e.what());
    // The message is encoded for the header, where a line break becomes %0D%0A and cannot split
    // it; WriteFailure gets the plain text.
    SetFailureHeaders(response, UrlEncode(e.what()));
    RecordFailure(request, e);
  }
  if (log::Enabled(log::Level::kDebug)) log::Debug("Response.Content", MaskedLogValue(request, response.Content()));
}

}  // namespace vlqz::api
