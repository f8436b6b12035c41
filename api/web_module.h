// The web module: one instance handles one HTTP request. It holds the route
// table (the fixed /api_v1/ actions, then one /api_v2/ route per SQL template
// name), the templates, the request's database objects and the watchdog of
// the SQL parse lock.
#ifndef VLQZ_API_WEB_MODULE_H_
#define VLQZ_API_WEB_MODULE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/connection.h"
#include "api/mode.h"
#include "api/sql/param_binding.h"
#include "api/sql/param_types.h"
#include "api/sql/query_rewriter.h"
#include "api/templates.h"
#include "platform/db/engine.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/timer/timer.h"
#include "webhooks/callback/call_back.h"

namespace vlqz::api {

using http::Request;
using http::Response;

class TVelomar_QZ_API_Handler {
 public:
  using ActionHandler = void (TVelomar_QZ_API_Handler::*)(const Request&, Response&, bool& handled);

  struct Action {
    std::string name;
    http::Method method;  // kAny matches every method
    std::string path;
    ActionHandler handler;
  };

  // Runs WebModuleCreate; throws "Duplicate action name" when the templates
  // would give two actions one name.
  TVelomar_QZ_API_Handler();
  // Builds the module from other templates (tests of the route table).
  explicit TVelomar_QZ_API_Handler(const ShippedTemplates& templates);
  ~TVelomar_QZ_API_Handler();
  TVelomar_QZ_API_Handler(const TVelomar_QZ_API_Handler&) = delete;
  TVelomar_QZ_API_Handler& operator=(const TVelomar_QZ_API_Handler&) = delete;

  // Tries the actions in order; the first whose method and path match (path
  // ignoring case) handles the request. With no match, or when every matching
  // handler declines, the default action runs.
  void Dispatch(const Request& request, Response& response);

  const std::vector<Action>& Actions() const { return actions_; }
  const std::string& ModuleId() const { return FModuleId; }
  const std::string& NameFilter() const { return FNameFilter; }

  // The watchdog of the SQL parse lock. Whoever takes the lock arms it and
  // sets what ending the hold means; OnLockTimeout calls that once.
  Timer& LockWatchdog() { return *FTimeout; }
  void SetLockHoldEnder(std::function<void()> end_hold);

  // Action handlers.
  void WebModuleDefaultHandlerAction(const Request& request, Response& response, bool& handled);
  void WebModule2TestConnectionAction(const Request& request, Response& response, bool& handled);
  void WebModule2GetOutputQBEsAction(const Request& request, Response& response, bool& handled);
  void WebModule2GetQBEresultsAction(const Request& request, Response& response, bool& handled);
  void WebModule2GetMetaDataAction(const Request& request, Response& response, bool& handled);
  void WebModule2GetParametersAction(const Request& request, Response& response, bool& handled);
  void WebModule2HeaderTestAction(const Request& request, Response& response, bool& handled);
  void Velomar_QZ_API_HandlerGetSearchResultsAction(const Request& request, Response& response, bool& handled);
  void Velomar_QZ_API_HandlerPostDataAction(const Request& request, Response& response, bool& handled);
  void Velomar_QZ_API_HandlerPostMasterDetail(const Request& request, Response& response, bool& handled);
  void Velomar_QZ_API_HandlerGetFieldDataAction(const Request& request, Response& response, bool& handled);
  void Velomar_QZ_API_HandlerErrorTestAction(const Request& request, Response& response, bool& handled);
  void API_V2_Handler(const Request& request, Response& response, bool& handled);
  // Writes the fixed error answer of the error test route.
  void Doit(Response& response);

  // Pipelines.
  void ProcessQueryZapier(const Request& request, TMode mode, Response& response, const std::string& alternative_sql);
  void ProcessQueryAPI(const Request& request, TMode mode, Response& response, const std::string& alternative_sql,
                       const std::string& api_sql);

  // The request's database session (one at a time). ConnectDatabase logs in
  // by `target`:
  //  - "server" (any case): as `user_name`/`password`, after the name filter
  //    (throws "Remote Access Denied" before anything is created), with a
  //    callback messenger on the session;
  //  - "alias": looks the application user up in "Users" by name and
  //    scrambled password, then logs in as its server login;
  //  - "apikey": the same by `apikey` (a braced GUID text);
  //  - anything else: the service login, no user check.
  // On failure nothing stays open. DisconnectDatabase frees everything and
  // may be called without a connection.
  void ConnectDatabase(const std::string& ipaddress, std::uint16_t port, const std::string& alias,
                       const std::string& user_name, const std::string& password, const std::string& target,
                       const std::string& apikey = "");
  void DisconnectDatabase();
  bool Connected() const { return FnxDatabase != nullptr; }

  static constexpr const char* kNilGuid = "{00000000-0000-0000-0000-000000000000}";

 private:
  void WebModuleCreate();
  void WebModuleDestroy();
  void _BuildAPICalls();
  void OnLockTimeout();
  void CreateDatabaseConnection();
  void DestroyDatabaseConnection();
  // ConnectDatabase for the query routes: a target that checks no user is
  // refused with "Remote Access Denied" unless "Integration"/"AllowAnonymous"
  // is 1.
  void ConnectForQuery(const ConnectionHeaders& headers);
  // The connection test's own user check on the open service-login session.
  void CheckTestUser(const ConnectionHeaders& headers, bool by_alias, bool by_apikey);
  // Steps both query pipelines share (pipeline_steps.cpp).
  // Logs "Process Query" and opens the session; failures escape.
  void OpenPipelineSession(const Request& request, const std::string& body);
  // Runs `steps`, then closes the session, also when they throw.
  void InSession(const std::function<void()>& steps);
  // The URL query fields as request values; logs "Params Decoded".
  RequestValues QueryValues(const Request& request);
  // Sets the query's SQL text to the stored query `qbe_id` (a whole number)
  // and FCallBackMessage to its callback; both empty when there is none.
  void LoadStoredQuery(const std::string& qbe_id);
  // Logs "Query param count", then types the query's parameters (binding
  // them in the data modes), reading the header from `header_sql` when the
  // analyzer gives no valid list.
  void TypeQueryParams(const RequestValues& values, TMode mode, std::string_view header_sql, sql::HeaderTrim trim);
  std::unique_ptr<ParameterList> DiscoverParams();
  // Tells the desktop application which record the rows touched.
  void SendCallback(data::DataSet& rows);

  // Steps of the stored-query pipeline (pipeline_v1.cpp).
  void RunPass(const Request& request, TMode mode, Response& response, const std::string& alternative_sql,
               const std::string& body, int detail);
  RequestValues PassValues(const Request& request, TMode mode, const std::string& alternative_sql,
                           const std::string& body, int detail);
  void DataRun(TMode mode, Response& response);
  void ShapeRun(TMode mode, Response& response);

  // Steps of the resource pipeline (pipeline_v2.cpp).
  void ResourcePass(const Request& request, TMode mode, Response& response, const std::string& api_sql,
                    std::chrono::steady_clock::time_point start);
  void ResourceDataRun(const Request& request, Response& response, std::chrono::steady_clock::time_point start);
  void ApplyFilter(const std::string& filter);
  std::int64_t CountRows();
  // The columns the query's statement returns, read from a one-row run of
  // it; empty when the statement does not run or is no single SELECT.
  std::vector<ResultColumn> ProbeResultColumns();

  const ShippedTemplates& templates_;
  std::vector<Action> actions_;

  std::string FModuleId;
  int FPostMaster = 0;
  std::unique_ptr<Timer> FTimeout;
  std::string FCallBackMessage;
  bool FLocked = false;
  std::string FNameFilter;
  std::function<void()> end_hold_;
  std::mutex hold_mutex_;

  std::unique_ptr<db::Engine> FnxRemoteServerEngine;
  std::unique_ptr<db::Session> FnxSession;
  std::unique_ptr<db::Database> FnxDatabase;
  std::unique_ptr<db::Query> FnxQuery;
  std::unique_ptr<webhooks::TCallBack> FCallBack;
};

// Appends the name=value lines of `text` (CR LF or LF breaks, empty lines
// skipped; a line without "=" is a name with an empty value).
void AppendRequestLines(std::string_view text, RequestValues& values);

}  // namespace vlqz::api

#endif  // VLQZ_API_WEB_MODULE_H_
