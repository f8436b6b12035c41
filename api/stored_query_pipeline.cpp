#include "api/stored_query_pipeline.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "api/connection.h"
#include "api/pipeline_steps.h"
#include "api/request_session.h"
#include "api/sql/request_json.h"
#include "api/web_module.h"
#include "base/guid.h"
#include "base/kept_texts.h"
#include "json/dataset_converter.h"
#include "json/error_array.h"
#include "json/master_detail.h"
#include "json/reader.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

// Marks the module's pipeline as running for the lifetime of the guard.
class RunningGuard {
 public:
  explicit RunningGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningGuard() { flag_ = false; }

 private:
  bool& flag_;
};

// What the passes of a master/detail post carry from the master to its
// details: the master row's "MasterID".
struct MasterDetailPost {
  std::int32_t master_id = 0;
};

// One pass: one request data set through one stored query.
class Pass {
 public:
  Pass(WebModule& module, RequestSession& session, const http::Request& request, QueryMode mode, MasterDetailPost* post)
      : module_(module), session_(session), query_(session.query()), request_(request), mode_(mode), post_(post) {}

  void Run(const std::string& query_key, int detail, http::Response& response) {
    log::Debug("Detail", detail);
    RequestValues values = Values(query_key, detail);
    auto qbe_id = FindRequestValue(values, "qbe_id");
    if (!qbe_id) {
      log::Debug("No qbe_id value received", "");
      return;
    }
    callback_id_ = LoadStoredQuery(query_, *qbe_id);
    TypeQueryParams(module_, session_, values, mode_, query_.sql(), sql::HeaderTrim::kNameAndType);
    if (BindsValues(mode_))
      DataRun(response);
    else
      ShapeRun(response);
  }

 private:
  // The request values of the pass: for a master/detail post the stored
  // query's id found by its key, then the master object or one detail of the
  // body; otherwise the URL query fields.
  RequestValues Values(const std::string& query_key, int detail) {
    if (mode_ != QueryMode::kPostMaster && mode_ != QueryMode::kPostDetail) return QueryValues(request_);
    RequestValues values;
    // The key is bound, never spliced; a text that is no braced GUID finds no
    // stored query, like an unknown key.
    std::string idx;
    if (IsBracedGuid(query_key)) {
      query_.SetSQL("SELECT IDX FROM \"QBE\" where APIKey = :APIKey;");
      query_.ParamByName("APIKey").set_type(data::TFieldType::ftGuid);
      query_.ParamByName("APIKey").SetAsGuid(*NormalizeGuid(query_key));
      const data::DataSet& rows = query_.Open();
      if (!rows.IsEmpty()) idx = rows.AsString("IDX");
    }
    values.emplace_back("qbe_id", idx);
    const std::string& body = request_.Content();
    if (mode_ == QueryMode::kPostMaster)
      GetParamValuefromJSON(body, values);
    else
      GetParamValuefromJSON(json::GetJSONDetailRow(body, detail), values);
    query_.Close();
    return values;
  }

  // Metadata, parameter list or field structure: no rows are written.
  void ShapeRun(http::Response& response) {
    if (mode_ == QueryMode::kParams) {
      log::Debug("Processing Parameters. Param count:", static_cast<std::int64_t>(query_.ParamCount()));
      std::optional<std::string> params;
      if (query_.ParamCount() > 0) params = json::ParamsJson(query_.params()).AsJSONParams();
      response.SetContent(params.value_or(std::string(json::kEmptyResult)));
      return;
    }
    log::Debug(mode_ == QueryMode::kMeta ? "Processing Meta" : "Processing Fields", "");
    data::DataSet& rows = query_.Open();
    if (json::IsMasterDetail(rows)) {
      response.SetContent(json::MasterDetailtoJSON(rows, true));
      return;
    }
    auto converter = json::DataSetJson(rows);
    auto shape = mode_ == QueryMode::kMeta ? converter.AsJSONStructure() : converter.AsJSON_TFieldStructure();
    response.SetContent(shape.value_or(std::string(json::kEmptyResult)));
  }

  void DataRun(http::Response& response) {
    log::Debug("Processing Data", "");
    if (mode_ == QueryMode::kPostDetail) {
      data::Param& master = query_.ParamByName("MasterID");
      master.set_type(data::TFieldType::ftInteger);
      master.SetAsInteger(post_->master_id);
    }
    data::DataSet& rows = query_.Open();
    if (mode_ == QueryMode::kPostMaster) {
      std::size_t col = rows.FieldIndex("MasterID");
      post_->master_id = rows.IsEmpty() ? 0 : rows.AsInteger(col);
    }
    if (WriteRows(rows, response)) SendCallback(session_, rows, callback_id_);
  }

  WebModule& module_;
  RequestSession& session_;
  db::Query& query_;
  const http::Request& request_;
  const QueryMode mode_;
  MasterDetailPost* post_;
  std::string callback_id_;
};

}  // namespace

namespace {

// Opens the request's session, runs `passes` in it and answers a failure
// with the error array and status 422. Failures while opening the session
// leave for the server's 500 answer.
void InPipelineSession(WebModule& module, const http::Request& request, http::Response& response,
                       const std::function<void(RequestSession&)>& passes) {
  if (module.pipeline_running) {
    log::Debug("Thread is locked", module.ModuleId());
    WriteFailure(response, kept::kPipelineReentered);
    return;
  }
  RunningGuard running(module.pipeline_running);
  std::unique_ptr<RequestSession> session = OpenPipelineSession(module, request);

  try {
    passes(*session);
    session.reset();
  } catch (const std::exception& e) {
    session.reset();
    WriteFailure(response, e.what());
    RecordFailure(request, e);
  }
  if (log::Enabled(log::Level::kDebug)) log::Debug(MaskedLogValue(request, response.Content()), "");
}

}  // namespace

void RunStoredQuery(WebModule& module, const http::Request& request, QueryMode mode, http::Response& response,
                    const std::string& query_key) {
  InPipelineSession(module, request, response, [&](RequestSession& session) {
    Pass(module, session, request, mode, nullptr).Run(query_key, 0, response);
  });
}

void CheckMasterDetailBody(std::string_view body) {
  CheckBodyText(body);
  const auto document = json::ParseJSON(body);
  if (!document || !document->IsObject()) throw Error("The request body is not a JSON object");
  const rapidjson::Value* details = json::FirstMember(*document, "details");
  if (!details) return;
  bool objects = details->IsArray();
  if (objects)
    for (const auto& element : details->GetArray()) objects = objects && element.IsObject();
  if (!objects) throw Error("\"details\" is not an array of objects");
}

void RunMasterDetailPost(WebModule& module, const http::Request& request, http::Response& response,
                         const std::string& master_key, const std::string& detail_key) {
  if (RefuseBody(request, response, &CheckMasterDetailBody)) return;
  InPipelineSession(module, request, response, [&](RequestSession& session) {
    db::Database& database = session.database();
    database.StartTransaction();
    try {
      MasterDetailPost post;
      Pass(module, session, request, QueryMode::kPostMaster, &post).Run(master_key, 0, response);
      const int details = json::GetJSONDetailCount(request.Content());
      Pass detail(module, session, request, QueryMode::kPostDetail, &post);
      for (int row = 0; row < details; ++row) detail.Run(detail_key, row, response);
      database.Commit();
    } catch (...) {
      database.Rollback();
      throw;
    }
  });
}

}  // namespace vlqz::api
