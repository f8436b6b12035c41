#include "api/web_module.h"

#include "base/error.h"
#include "base/guid.h"
#include "platform/log/log.h"
#include "platform/log/request_scope.h"

namespace vlqz::api {

namespace {

constexpr auto kLockTimeout = std::chrono::milliseconds(10000);

std::string NewModuleId() {
  try {
    return NewIdentifierGuid();
  } catch (const std::exception&) {
    return {};  // no randomness to seed the generator with
  }
}

}  // namespace

WebModule::WebModule(const ApiOptions& options, const RouteTable& routes)
    : options_(options),
      routes_(routes),
      module_id_(NewModuleId()),
      request_id_(log::CurrentRequestId()),
      lock_watchdog_(kLockTimeout, [this] { OnLockTimeout(); }) {
  log::Debug("creating web module", module_id_);
  // Read for every request, so edited rules apply without a restart.
  if (options_.access_rules) access_ = options_.access_rules->Current();
}

WebModule::~WebModule() {
  log::Debug("destroying web module", module_id_);
  lock_watchdog_.Disarm();
}

const Route& WebModule::Dispatch(const http::Request& request, http::Response& response) {
  const Route& route = routes_.Match(request.MethodType(), request.PathInfo());
  route.handler(*this, request, response);
  // Every answer but the default page (HTML) and the header echo (text) is
  // JSON: the rows, the error arrays, the connection test's object.
  if (response.ContentType().empty()) response.SetContentType(kJsonContentType);
  return route;
}

LockWatchdog WebModule::ParseLockWatchdog() {
  return LockWatchdog{&lock_watchdog_, [this](std::function<void()> end_hold) {
                        std::lock_guard lock(hold_mutex_);
                        end_hold_ = std::move(end_hold);
                      }};
}

void WebModule::OnLockTimeout() {
  // On the timer's thread: the entry still belongs to the request.
  log::RequestScope scope(request_id_);
  lock_watchdog_.Disarm();
  log::Warning("Lock timeout", module_id_);  // trouble, not a step: seen at the default level
  std::function<void()> end_hold;
  {
    std::lock_guard lock(hold_mutex_);
    end_hold.swap(end_hold_);
  }
  if (end_hold) end_hold();
}

}  // namespace vlqz::api
