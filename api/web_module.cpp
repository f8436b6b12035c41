#include "api/web_module.h"

#include <langinfo.h>
#include <chrono>
#include <ctime>

#include "host/settings/settings.h"
#include "platform/error.h"
#include "platform/guid/guid.h"
#include "platform/http/name_value_list.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

constexpr auto kLockTimeout = std::chrono::milliseconds(10000);

// The local date and time in the process locale's date format followed by
// its time format.
std::string LocalDateTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string format = std::string(nl_langinfo(D_FMT)) + " " + nl_langinfo(T_FMT);
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
  return std::string(buf, n);
}

}  // namespace

TVelomar_QZ_API_Handler::TVelomar_QZ_API_Handler() : TVelomar_QZ_API_Handler(Shipped()) {}

TVelomar_QZ_API_Handler::TVelomar_QZ_API_Handler(const ShippedTemplates& templates) : templates_(templates) {
  WebModuleCreate();
}

TVelomar_QZ_API_Handler::~TVelomar_QZ_API_Handler() { WebModuleDestroy(); }

void TVelomar_QZ_API_Handler::WebModuleCreate() {
  try {
    FModuleId = NewGuid();
  } catch (const Error&) {
    FModuleId.clear();
  }
  log::Send("creating web module", FModuleId);

  // Read on every request, so an edited name filter applies without a restart.
  FNameFilter = settings::Settings::InDataFolder().NameFilter();

  auto build = [this] {
    using M = http::Method;
    using H = TVelomar_QZ_API_Handler;
    actions_ = {
        {"DefaultHandler", M::kAny, "/", &H::WebModuleDefaultHandlerAction},
        {"TestConnection", M::kGet, "/api_v1/TestConnection", &H::WebModule2TestConnectionAction},
        {"GetOutputQBEs", M::kGet, "/api_v1/GetOutputQBEs", &H::WebModule2GetOutputQBEsAction},
        {"GetQBEresults", M::kGet, "/api_v1/GetQBEresults", &H::WebModule2GetQBEresultsAction},
        {"GetMetaData", M::kGet, "/api_v1/GetMetaData", &H::WebModule2GetMetaDataAction},
        {"GetParameters", M::kGet, "/api_v1/GetParameters", &H::WebModule2GetParametersAction},
        {"HeaderTest", M::kGet, "/api_v1/GetHeaders", &H::WebModule2HeaderTestAction},
        {"GetSearchResults", M::kGet, "/api_v1/GetSearchResults", &H::Velomar_QZ_API_HandlerGetSearchResultsAction},
        {"PostData", M::kPost, "/api_v1/PostData", &H::Velomar_QZ_API_HandlerPostDataAction},
        {"PostMasterDetail", M::kPost, "/api_v1/PostMasterDetail", &H::Velomar_QZ_API_HandlerPostMasterDetail},
        {"GetFieldData", M::kGet, "/api_v1/GetFieldData", &H::Velomar_QZ_API_HandlerGetFieldDataAction},
        {"ErrorTest", M::kAny, "/api_v1/422", &H::Velomar_QZ_API_HandlerErrorTestAction},
    };
    _BuildAPICalls();
  };
  // The shipped templates never change: their route table is built once and
  // copied into every module.
  if (&templates_ == &Shipped()) {
    static const std::vector<Action> kShippedActions = [this, &build] {
      build();
      return actions_;
    }();
    actions_ = kShippedActions;
  } else {
    build();
  }
  FLocked = false;
  FTimeout = std::make_unique<Timer>(kLockTimeout, [this] { OnLockTimeout(); });
}

void TVelomar_QZ_API_Handler::_BuildAPICalls() {
  auto append = [this](const std::string& name) {
    for (const auto& a : actions_)
      if (http::EqualsIgnoreCase(a.name, name)) throw Error("Duplicate action name");
    std::string path = "/api_v2/";
    for (char c : name) path += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    actions_.push_back({name, http::Method::kAny, std::move(path), &TVelomar_QZ_API_Handler::API_V2_Handler});
  };
  for (const auto& t : templates_.Get.items()) append(t.name);
  for (const auto& t : templates_.Put.items())
    if (!templates_.Get.Contains(t.name)) append(t.name);
  for (const auto& t : templates_.Post.items())
    if (!templates_.Get.Contains(t.name) && !templates_.Put.Contains(t.name)) append(t.name);
}

void TVelomar_QZ_API_Handler::WebModuleDestroy() {
  log::Send("destroying web module", FModuleId);
  FTimeout->Disarm();
  FTimeout.reset();
}

void TVelomar_QZ_API_Handler::SetLockHoldEnder(std::function<void()> end_hold) {
  std::lock_guard lock(hold_mutex_);
  end_hold_ = std::move(end_hold);
}

void TVelomar_QZ_API_Handler::OnLockTimeout() {
  FTimeout->Disarm();
  log::Send("Lock timeout", FModuleId);
  std::function<void()> end_hold;
  {
    std::lock_guard lock(hold_mutex_);
    end_hold.swap(end_hold_);
  }
  if (end_hold) end_hold();
}

void TVelomar_QZ_API_Handler::Dispatch(const Request& request, Response& response) {
  const Action* fallback = nullptr;
  for (const auto& action : actions_) {
    if (action.name == "DefaultHandler") fallback = &action;
    bool method_matches = action.method == http::Method::kAny || action.method == request.MethodType();
    if (!method_matches || !http::EqualsIgnoreCase(action.path, request.PathInfo())) continue;
    bool handled = true;
    (this->*action.handler)(request, response, handled);
    if (handled) return;
  }
  bool handled = true;
  (this->*fallback->handler)(request, response, handled);
}

void TVelomar_QZ_API_Handler::WebModuleDefaultHandlerAction(const Request& request, Response& response, bool& handled) {
  log::Send("WebModuleDefaultHandler Request Content", request.Content());
  response.SetContent("<html><head><title>Velomar QZ Integration server</title></head><body>Connected Time " +
                      LocalDateTimeText() + "</body></html>");
  log::Send("WebModuleDefaultHandler Response Content", response.Content());
}

void TVelomar_QZ_API_Handler::API_V2_Handler(const Request& request, Response& response, bool& handled) {
  log::Send("Processing path", request.PathInfo());
  std::string name = request.PathInfo().size() > 8 ? request.PathInfo().substr(8) : std::string();
  std::string sql;
  switch (request.MethodType()) {
    case http::Method::kGet: sql = templates_.Get.Text(name); break;
    case http::Method::kPut: sql = templates_.Put.Text(name); break;
    case http::Method::kPost: sql = templates_.Post.Text(name); break;
    default: break;
  }
  ProcessQueryAPI(request, mtData, response, "", sql);
  log::Send("Reposnse.status", response.StatusCode());
}

}  // namespace vlqz::api
