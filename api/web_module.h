// The web module: the API's side of one HTTP request. The host creates one
// per request and calls Dispatch; the module matches the request against the
// route table (route_table.h), runs the route's handler and is freed with
// the request. Nothing of a request outlives its module.
//
//   api::WebModule module(options);        // logs "creating web module"
//   module.Dispatch(request, response);    // one route handler
//                                          // ~WebModule: "destroying web module"
//
// A module carries what the route handlers share for the request: the
// options, a new GUID that labels the request's log entries (ModuleId), the
// access rules read once at creation, and the watchdog of the SQL parse lock.
#ifndef VLQZ_API_WEB_MODULE_H_
#define VLQZ_API_WEB_MODULE_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "api/access_rules.h"
#include "api/api_options.h"
#include "api/route_table.h"
#include "api/sql/parse_lock.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/timer/timer.h"

namespace vlqz::api {

inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";
inline constexpr char kHtmlContentType[] = "text/html; charset=utf-8";

class WebModule {
 public:
  // `routes` must outlive the module.
  explicit WebModule(const ApiOptions& options, const RouteTable& routes = ShippedRoutes());
  ~WebModule();
  WebModule(const WebModule&) = delete;
  WebModule& operator=(const WebModule&) = delete;

  // Runs the handler of the first route that matches the request, or the
  // default page, and labels a JSON answer as such. An exception a handler
  // lets through reaches the caller (the HTTP server answers it with status
  // 500). Returns the route that matched; it lives as long as the route
  // table.
  const Route& Dispatch(const http::Request& request, http::Response& response);

  const ApiOptions& options() const { return options_; }
  const RouteTable& routes() const { return routes_; }
  // A braced GUID, or empty when the system had no randomness to give.
  const std::string& ModuleId() const { return module_id_; }
  const AccessRules& Access() const { return access_; }

  // The parse lock's watchdog for this request: a hold taken with it is
  // ended by the watchdog after 10000 ms ("Lock timeout"), once.
  LockWatchdog ParseLockWatchdog();
  // The timer behind it (tests shorten its interval).
  Timer& LockWatchdogTimer() { return lock_watchdog_; }

  // True while the stored-query pipeline runs on this module; a second
  // entry is refused ("Asynchronous requets not supported").
  bool pipeline_running = false;

 private:
  void OnLockTimeout();

  const ApiOptions& options_;
  const RouteTable& routes_;
  std::string module_id_;
  std::string request_id_;  // of the request being served, for the watchdog's entry
  AccessRules access_;

  std::mutex hold_mutex_;
  std::function<void()> end_hold_;  // ends the current hold; set by the lock
  // Last member: destroyed first, and its destructor waits for a running
  // OnLockTimeout, so the handler never sees the module's other members gone.
  Timer lock_watchdog_;
};

}  // namespace vlqz::api

#endif  // VLQZ_API_WEB_MODULE_H_
