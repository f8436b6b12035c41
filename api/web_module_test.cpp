#include "api/web_module.h"

#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/log/log.h"

namespace vlqz::api {
namespace {

namespace fs = std::filesystem;

class WebModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vlqz-webmodule-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    setenv("VLQZ_DATA_DIR", dir_.c_str(), 1);
    log::Options quiet;
    quiet.to_stderr = false;
    quiet.live = false;
    log::Configure(quiet);
    observer_ = log::AddObserver([this](const log::Entry& e) { labels_.push_back(e.label + "|" + e.value); });
  }
  void TearDown() override {
    log::RemoveObserver(observer_);
    fs::remove_all(dir_);
  }

  Response Run(const char* method, const char* target, std::string body = "") {
    TVelomar_QZ_API_Handler module;
    Request request(method, target, {{"Host", "localhost"}}, std::move(body));
    Response response;
    module.Dispatch(request, response);
    return response;
  }

  bool Logged(const std::string& label, const std::string& value) const {
    for (const auto& l : labels_)
      if (l == label + "|" + value) return true;
    return false;
  }

  fs::path dir_;
  int observer_ = 0;
  std::vector<std::string> labels_;
};

TEST_F(WebModuleTest, RouteTableHoldsFixedActionsThenOneRoutePerTemplateName) {
  TVelomar_QZ_API_Handler module;
  const auto& a = module.Actions();
  ASSERT_EQ(a.size(), 21u);
  EXPECT_EQ(a[0].name, "DefaultHandler");
  EXPECT_EQ(a[11].name, "ErrorTest");
  std::vector<std::string> paths;
  for (std::size_t i = 12; i < a.size(); ++i) {
    EXPECT_EQ(a[i].method, http::Method::kAny);
    paths.push_back(a[i].path);
  }
  std::vector<std::string> expected = {"/api_v2/item",         "/api_v2/items",     "/api_v2/mastercategories",
                                       "/api_v2/mobiledevice", "/api_v2/companies", "/api_v2/companycontacts",
                                       "/api_v2/people",       "/api_v2/company",   "/api_v2/person"};
  EXPECT_EQ(paths, expected);
  EXPECT_FALSE(module.ModuleId().empty());
}

TEST_F(WebModuleTest, DefaultPageAnswersUnmatchedRequests) {
  struct Case {
    const char* method;
    const char* target;
  } cases[] = {{"GET", "/"},
               {"GET", "/nowhere"},
               {"POST", "/api_v1/TestConnection"},
               {"DELETE", "/api_v1/GetQBEresults?qbe_id=1"},
               {"GET", "/api_v2/"}};
  for (const auto& c : cases) {
    Response r = Run(c.method, c.target);
    EXPECT_EQ(r.StatusCode(), 200) << c.method << " " << c.target;
    EXPECT_NE(r.Content().find("<html><head><title>Velomar QZ Integration server</title></head><body>Connected Time "),
              std::string::npos)
        << c.target;
    EXPECT_EQ(r.Content().substr(r.Content().size() - 14), "</body></html>");
  }
}

TEST_F(WebModuleTest, TemplateRoutesMatchPathAndNameIgnoringCase) {
  // Without connection headers the pipeline's session fails and the error
  // leaves for the server's 500 answer, so the status is not logged.
  try {
    Run("GET", "/API_V2/Companies?PageNo=1");
    FAIL() << "expected the session to fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid integer value");
  }
  EXPECT_TRUE(Logged("Processing path", "/API_V2/Companies"));
  EXPECT_TRUE(Logged("Process Query", ""));  // reached the pipeline, not the default page
  EXPECT_FALSE(Logged("Reposnse.status", "200"));
}

TEST_F(WebModuleTest, MethodWithoutTemplateFailsWithLookupMessage) {
  try {
    Run("PUT", "/api_v2/Companies");
    FAIL() << "expected the lookup to fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "No item found with name \"Companies\"");
  }
}

TEST_F(WebModuleTest, TemplateTextsJoinLinesWithCrLf) {
  EXPECT_EQ(Shipped().Get.Text("items"), " SELECT ItemRef as ID, Barcode as Barcode FROM \"item\"\r\n");
  std::string put = Shipped().Put.Text("ITEMS");
  EXPECT_EQ(put.substr(0, 14), "/* \r\n<Params> ");
  EXPECT_NE(put.find("\r\n\r\n\r\nUPDATE item \r\n"), std::string::npos);
  EXPECT_EQ(Shipped().Put.Text("company").size() > 0, true);
}

TEST_F(WebModuleTest, DuplicateActionNameFailsCreation) {
  ShippedTemplates t;
  t.Get.Add("Widgets", {"SELECT 1"});
  t.Put.Add("getoutputqbes", {"SELECT 1"});  // clashes with a fixed action
  EXPECT_THROW({ TVelomar_QZ_API_Handler m(t); }, Error);
  ShippedTemplates ok;
  ok.Get.Add("Widgets", {"SELECT 1"});
  ok.Put.Add("WIDGETS", {"SELECT 2"});  // same name as a Get template: no second route
  ok.Post.Add("Gadgets", {"SELECT 3"});
  TVelomar_QZ_API_Handler m(ok);
  ASSERT_EQ(m.Actions().size(), 14u);
  EXPECT_EQ(m.Actions()[12].path, "/api_v2/widgets");
  EXPECT_EQ(m.Actions()[13].path, "/api_v2/gadgets");
}

TEST_F(WebModuleTest, NameFilterIsReadAnewForEveryModule) {
  {
    TVelomar_QZ_API_Handler m;
    EXPECT_EQ(m.NameFilter(), "");
  }
  std::ofstream(dir_ / "VLQZ.INI") << "[Integration]\r\nNameFilter=qzapi,\"John Smith\"\r\n";
  TVelomar_QZ_API_Handler m;
  EXPECT_EQ(m.NameFilter(), "qzapi,\"John Smith\"");
}

TEST_F(WebModuleTest, HeaderEchoLogsHeadersWithSecretsMasked) {
  TVelomar_QZ_API_Handler module;
  Request request("GET", "/api_v1/GetHeaders?a=1&b=x%20y",
                  {{"username", "demo"}, {"Password", "s3cret"}, {"apikey", "{GUID}"}}, "");
  Response r;
  module.Dispatch(request, r);
  EXPECT_EQ(r.StatusCode(), 200);
  EXPECT_EQ(r.Content(), "");
  EXPECT_EQ(r.ContentType(), "text/plain");
  EXPECT_TRUE(Logged("Header Info", "username=demo"));
  EXPECT_TRUE(Logged("Header Info", "Password=***"));
  EXPECT_TRUE(Logged("Header Info", "apikey=***"));
  EXPECT_TRUE(Logged("Header Test String List", "a=1\r\nb=x y\r\n"));
  for (const auto& l : labels_) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST_F(WebModuleTest, LockWatchdogEndsTheHoldOnce) {
  TVelomar_QZ_API_Handler module;
  int ended = 0;
  module.SetLockHoldEnder([&] { ++ended; });
  module.LockWatchdog().SetInterval(std::chrono::milliseconds(1));
  module.LockWatchdog().Arm();
  for (int i = 0; i < 500 && ended == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(module.LockWatchdog().Armed());
  EXPECT_TRUE(Logged("Lock timeout", module.ModuleId()));
}

}  // namespace
}  // namespace vlqz::api

namespace vlqz::api {
namespace {

// Seconds since 1970 on the local wall clock, as the error id counts them.
long LocalEpochSeconds() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return static_cast<long>(now) + tm.tm_gmtoff;
}

TEST(ErrorTestRoute, AnyMethodAnswers422WithTheErrorArrayAndFourHeaders) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    TVelomar_QZ_API_Handler module;
    Request request(method, "/API_V1/422", {}, "");
    Response r;
    long before = LocalEpochSeconds();
    module.Dispatch(request, r);
    long after = LocalEpochSeconds();
    EXPECT_EQ(r.StatusCode(), 422) << method;
    const std::string prefix = "[{\"id\": \"";
    const std::string suffix = "\", \"error_message\": \"An error message\"}]";
    ASSERT_EQ(r.Content().rfind(prefix, 0), 0u) << r.Content();
    ASSERT_GT(r.Content().size(), prefix.size() + suffix.size());
    EXPECT_EQ(r.Content().substr(r.Content().size() - suffix.size()), suffix);
    long id = std::stol(r.Content().substr(prefix.size(), r.Content().size() - prefix.size() - suffix.size()));
    EXPECT_GE(id, before);
    EXPECT_LE(id, after);
    EXPECT_EQ(r.CustomHeader("Error_Message"), "Error Test");
    EXPECT_EQ(r.CustomHeader("Record_count"), "-1");
    EXPECT_EQ(r.CustomHeader("Record_size"), "-1");
    EXPECT_EQ(r.CustomHeader("Remote_duration"), "-1");
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace vlqz::api
