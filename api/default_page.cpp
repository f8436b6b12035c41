// The default page: the answer to every request no other route matches.
#include <langinfo.h>

#include <ctime>
#include <string>

#include "api/routes.h"
#include "api/web_module.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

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

void DefaultPage(WebModule&, const Request& request, Response& response) {
  log::Debug("WebModuleDefaultHandler Request Content", request.Content());
  response.SetContentType(kHtmlContentType);
  response.SetContent("<html><head><title>Velomar QZ Integration server</title></head><body>Connected Time " +
                      LocalDateTimeText() + "</body></html>");
  log::Debug("WebModuleDefaultHandler Response Content", response.Content());
}

}  // namespace vlqz::api
