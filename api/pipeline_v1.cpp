// The stored-query pipeline of the api_v1 routes, `ProcessQueryZapier`: one
// database session per call, one pass per request data set (one, or one per
// "details" element for a detail post), each pass finding the stored query,
// typing and binding its parameters under the parse lock and answering in
// the mode's JSON form.
#include <optional>

#include "api/json/dataset_converter.h"
#include "api/json/error_array.h"
#include "api/json/master_detail.h"
#include "api/sql/request_json.h"
#include "api/web_module.h"
#include "platform/crash/crash_reporter.h"
#include "platform/error.h"
#include "platform/guid/guid.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

// Clears a flag on every way out of a scope.
class FlagGuard {
 public:
  // The destructor writes false instead of restoring an earlier value, so guards on the same flag
  // must not be nested: the inner one would release it too soon.
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

void TVelomar_QZ_API_Handler::ProcessQueryZapier(const Request& request, TMode mode, Response& response,
                                                 const std::string& alternative_sql) {
  // A refused call returns before its guard exists; otherwise leaving this scope would clear the
  // flag of the call still running.
  if (FLocked) {
    log::Send("Thread is locked", FModuleId);
    response.SetContent(json::ErrorArray("Asynchronous requets not supported"));
    response.SetStatusCode(422);
    return;
  }
  FlagGuard locked(FLocked);
  std::string body = request.Content();
  // Failures up to here leave for the server's 500 answer.
  OpenPipelineSession(request, body);

  try {
    InSession([&] {
      int detail_count = 0;
      // This is the index of the last pass, not a count: three details give 2 and the passes 0, 1
      // and 2. Zero details give -1 and no pass, while the other modes keep 0 and run once.
      if (mode == mtPostDetail) detail_count = json::GetJSONDetailCount(request.Content()) - 1;
      for (int detail = 0; detail <= detail_count; ++detail)
        RunPass(request, mode, response, alternative_sql, body, detail);
    });
  } catch (const std::exception& e) {
    response.SetContent(json::ErrorArray(e.what()));
    response.SetStatusCode(422);
    crash::Report(e);
  }
  // Reached after success and failure alike, so the log holds whichever answer was set, with the
  // request's secrets masked.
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
    // In the two post modes alternative_sql carries the stored query's API key, not SQL. The test
    // comes first because the result of NormalizeGuid is dereferenced without a further check.
    if (IsBracedGuid(alternative_sql)) {
      FnxQuery->SetSQL("SELECT IDX FROM \"QBE\" where APIKey = :APIKey;");
      FnxQuery->ParamByName("APIKey").set_type(data::TFieldType::ftGuid);
      FnxQuery->ParamByName("APIKey").SetAsGuid(*NormalizeGuid(alternative_sql));
      data::DataSet& rows = FnxQuery->Open();
      if (!rows.IsEmpty()) idx = rows.AsString("IDX");
    }
    // An unknown key adds an empty qbe_id rather than none, so RunPass goes on to LoadStoredQuery
    // instead of stopping at its missing-value exit. It is added ahead of the values from the JSON
    // body.
    values.emplace_back("qbe_id", idx);
    if (mode == mtPostMaster)
      GetParamValuefromJSON(body, values);
    else
      GetParamValuefromJSON(json::GetJSONDetailRow(body, detail), values);
    // The lookup ran on the same FnxQuery that will run the stored query, so it is closed once IDX
    // has been copied out.
    FnxQuery->Close();
    return values;
  }
  return QueryValues(request);
}

void TVelomar_QZ_API_Handler::RunPass(const Request& request, TMode mode, Response& response,
                                      const std::string& alternative_sql, const std::string& body, int detail) {
  log::Send("Detail", detail);
  RequestValues values = PassValues(request, mode, alternative_sql, body, detail);

  // Only values from the URL can lack a qbe_id, since PassValues adds one in the post modes. The
  // early return sets no content on the response.
  auto qbe_id = FindRequestValue(values, "qbe_id");
  if (!qbe_id) {
    log::Send("No qbe_id value received", "");
    return;
  }
  // FnxQuery passes the statement along: this call loads it, the next types its parameters, and
  // the run below opens it.
  LoadStoredQuery(*qbe_id);
  TypeQueryParams(values, mode, FnxQuery->sql(), sql::HeaderTrim::kNameAndType);

  if (mode == mtData || mode == mtPostMaster || mode == mtPostDetail)
    DataRun(mode, response);
  else
    ShapeRun(mode, response);
}

// Answers with the shape of a statement instead of its data. The parameter list comes from the
// typed parameters without opening the statement; the other two shapes need it opened to learn the
// result columns.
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
    // The master key was left in FPostMaster by an earlier mtPostMaster run on this handler, so
    // that run must come first. Type and value are set here, after TypeQueryParams, and replace
    // what it chose for MasterID.
    data::Param& master = FnxQuery->ParamByName("MasterID");
    master.set_type(data::TFieldType::ftInteger);
    master.SetAsInteger(FPostMaster);
  }
  data::DataSet& rows = FnxQuery->Open();
  // This comes before the empty-result return so that a master statement without rows resets the
  // key to 0; a later detail post then does not pick up the key of an older master.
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
  // Only the row array gets this far: empty and master/detail answers have returned and send no
  // callback.
  SendCallback(rows);
}

}  // namespace vlqz::api
