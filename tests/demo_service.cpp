#include "tests/demo_service.h"

#include <chrono>
#include <thread>

#include "host/settings/settings.h"
#include "tests/https_client.h"

namespace vlqz::testing {

Headers DemoHeaders(const Headers& login, const Headers& extra) {
  Headers h = kDemoBase;
  h.insert(h.end(), login.begin(), login.end());
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

DemoService::DemoService()
    : port_(FreePort()), env_{{"VLQZ_DATA_DIR", dir_.path().string()}, {"VLQZ_LOG_VIEWER_PORT", "1"}} {}

::testing::AssertionResult DemoService::Init() {
  std::string out, err;
  int rc = RunProgram("vlqzctl", {"init-demo", "--data-dir", dir(), "--port", std::to_string(port_)}, env_, &out, &err);
  if (rc == 0) {
    // Every test talks from one loopback address, and many fail logins on
    // purpose: the login throttle would lock the next tests out. A test of
    // the throttle turns it on itself.
    settings::Settings::InFolder(path()).file().WriteInteger("Security", "MaxFailedLogins", 0);
    // Services of tests run side by side: no diagnostics port unless a test
    // asks for one.
    settings::Settings::InFolder(path()).file().WriteInteger("Diagnostics", "MetricsPort", 0);
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "init-demo exited with " << rc << "\n" << out << err;
}

std::unique_ptr<Process> DemoService::Launch(const std::vector<std::string>& args) const {
  return std::make_unique<Process>("vlqz-api", args, env_);
}

::testing::AssertionResult DemoService::Serving(Process& service) const {
  for (int i = 0; i < 2000; ++i) {
    if (!service.Running()) return ::testing::AssertionFailure() << "vlqz-api exited\n" << service.Stderr();
    if (Https(port_, "GET", "/").status == 200) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionFailure() << "vlqz-api does not answer \"GET /\"\n" << service.Stderr();
}

::testing::AssertionResult DemoService::Start(const std::vector<std::string>& args) {
  service_ = Launch(args);
  return Serving(*service_);
}

std::string DemoService::Sql(const std::string& sql, const std::string& alias) const {
  std::string out, err;
  int rc = RunProgram("vlqzctl", {"sql", "--data-dir", dir(), "--alias", alias, sql}, env_, &out, &err);
  EXPECT_EQ(rc, 0) << sql << "\n" << err;
  return out;
}

int DemoService::Count(const std::string& from) const {
  std::string out = Sql("SELECT count(*) AS N FROM " + from);
  return std::stoi(out.substr(out.find('\n') + 1));
}

}  // namespace vlqz::testing
