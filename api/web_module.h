// The web module: one instance handles one HTTP request. It holds the route
// table (the fixed /api_v1/ actions, then one /api_v2/ route per SQL template
// name), the templates, the request's database objects and the watchdog of
// the SQL parse lock.
#ifndef VLQZ_API_WEB_MODULE_H_
#define VLQZ_API_WEB_MODULE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/mode.h"
#include "api/templates.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/timer/timer.h"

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
  void ProcessQueryZapier(const Request& request, TMode mode, Response& response,
                          const std::string& alternative_sql);
  void ProcessQueryAPI(const Request& request, TMode mode, Response& response, const std::string& alternative_sql,
                       const std::string& api_sql);

  static constexpr const char* kNilGuid = "{00000000-0000-0000-0000-000000000000}";

 private:
  void WebModuleCreate();
  void WebModuleDestroy();
  void _BuildAPICalls();
  void OnLockTimeout();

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
};

// Answers a route whose pipeline this build does not have yet.
void NotImplemented(Response& response);

}  // namespace vlqz::api

#endif  // VLQZ_API_WEB_MODULE_H_
