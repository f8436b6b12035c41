/*
 * Sends hand-built requests through WebModule and checks the response, the log entries, the route
 * table and the lock timer. The fixture gathers log entries through an observer, because steps
 * such as the path being processed or the pipeline being reached show up only there. Run builds a
 * new module for one request; tests that need the module itself, or a route table of their own,
 * build it directly. The last test does without the fixture and changes the time zone of the whole
 * process while it runs.
 */
#include "api/web_module.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/test_folder.h"
#include "platform/log/log.h"

namespace vlqz::api {
namespace {

using http::Request;
using http::Response;

// Counts how often the module asks for the rules.
class CountingRules : public AccessRulesSource {
 public:
  // The rules are fixed here, so a change in the count can only come from another call of
  // Current().
  explicit CountingRules(AccessRules rules) : rules_(std::move(rules)) {}
  AccessRules Current() override {
    ++calls;
    return rules_;
  }
  std::atomic<int> calls{0};

 private:
  AccessRules rules_;
};

// GoogleTest builds a new fixture for each test, so the labels start empty and no test sees
// another's entries.
class WebModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.engine.embedded_folder = folder_.path();
    log::Options quiet;
    quiet.to_stderr = false;
    quiet.live = false;
    log::Configure(quiet);
    // Entries arrive from the timer thread too.
    observer_ = log::AddObserver([this](const log::Entry& e) {
      std::lock_guard lock(mutex_);
      // Label and value are stored as one string: an entry "Process Query" with an empty value
      // becomes "Process Query|".
      labels_.push_back(e.label + "|" + e.value);
    });
  }
  // The observer captures this, so it has to go while the mutex and the labels still exist.
  void TearDown() override { log::RemoveObserver(observer_); }

  // The module lives only for this one call and takes options_ as they stand at that moment.
  // Errors thrown by Dispatch pass through to the test, and several tests catch them.
  Response Run(const char* method, const char* target, std::string body = "") {
    WebModule module(options_);
    Request request(method, target, {{"Host", "localhost"}}, std::move(body));
    Response response;
    module.Dispatch(request, response);
    return response;
  }

  // Matches the whole entry, letter case included; part of a value does not count.
  bool Logged(const std::string& label, const std::string& value) {
    std::lock_guard lock(mutex_);
    for (const auto& l : labels_)
      if (l == label + "|" + value) return true;
    return false;
  }

  // Returns a copy made under the lock, so a test can walk it while another thread is still
  // logging.
  std::vector<std::string> Labels() {
    std::lock_guard lock(mutex_);
    return labels_;
  }

  testing::TestFolder folder_;
  ApiOptions options_;
  int observer_ = 0;
  std::mutex mutex_;
  std::vector<std::string> labels_;
};

TEST_F(WebModuleTest, RouteTableHoldsFixedRoutesThenOneRoutePerTemplateName) {
  const auto& a = ShippedRoutes().routes();
  // 12 fixed routes at indexes 0 to 11, then 9 template names, make 21.
  ASSERT_EQ(a.size(), 21u);
  EXPECT_EQ(a[0].name, "DefaultHandler");
  EXPECT_EQ(a[11].name, "ErrorTest");
  std::vector<std::string> paths;
  for (std::size_t i = 12; i < a.size(); ++i) {
    // A template route takes every method; the method matters later, when the template text is
    // looked up.
    EXPECT_EQ(a[i].method, http::Method::kAny);
    paths.push_back(a[i].path);
  }
  std::vector<std::string> expected = {"/api_v2/item",         "/api_v2/items",     "/api_v2/mastercategories",
                                       "/api_v2/mobiledevice", "/api_v2/companies", "/api_v2/companycontacts",
                                       "/api_v2/people",       "/api_v2/company",   "/api_v2/person"};
  // Comparing the whole vectors pins the order of the routes as well as their paths.
  EXPECT_EQ(paths, expected);
  WebModule module(options_);
  EXPECT_FALSE(module.ModuleId().empty());
}

// An unmatched request gets status 200 and an HTML page, not a 404. The cases cover unknown paths,
// a template path with no name after the slash, and paths sent with POST or DELETE.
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
    // Only the start and the end of the page are compared, since the time between them changes
    // from run to run.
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
    // The quotes are empty because the request carries no connection headers, so the number is
    // read from an empty text.
    EXPECT_STREQ(e.what(), "'' is not a valid integer value");
  }
  // The path is logged in the letter case it was sent in and without its query string.
  EXPECT_TRUE(Logged("Processing path", "/API_V2/Companies"));
  EXPECT_TRUE(Logged("Process Query", ""));  // reached the pipeline, not the default page
  EXPECT_FALSE(Logged("Reposnse.status", "200"));
}

// The path does match a route, as GET /api_v2/Companies shows; the error comes from looking the
// name up among the PUT templates.
TEST_F(WebModuleTest, MethodWithoutTemplateFailsWithLookupMessage) {
  try {
    Run("PUT", "/api_v2/Companies");
    FAIL() << "expected the lookup to fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "No item found with name \"Companies\"");
  }
}

TEST_F(WebModuleTest, TemplateTextsJoinLinesWithCrLf) {
  // The last line of a template gets its CR LF too, even when it is the only one.
  EXPECT_EQ(Shipped().Get.Text("items"), " SELECT ItemRef as ID, Barcode as Barcode FROM \"item\"\r\n");
  // Asking for "ITEMS" here and "items" above shows that the lookup ignores letter case.
  std::string put = Shipped().Put.Text("ITEMS");
  EXPECT_EQ(put.substr(0, 14), "/* \r\n<Params> ");
  // Three CR LF pairs in a row are the end of one line and two empty lines, so empty template
  // lines must be kept.
  EXPECT_NE(put.find("\r\n\r\n\r\nUPDATE item \r\n"), std::string::npos);
  EXPECT_EQ(Shipped().Put.Text("company").size() > 0, true);
}

TEST_F(WebModuleTest, DuplicateActionNameFailsCreation) {
  ShippedTemplates t;
  t.Get.Add("Widgets", {"SELECT 1"});
  t.Put.Add("getoutputqbes", {"SELECT 1"});  // clashes with a fixed route
  // The clash surfaces in the table's constructor, before any module or request is involved.
  EXPECT_THROW({ RouteTable table(t); }, Error);
  ShippedTemplates ok;
  ok.Get.Add("Widgets", {"SELECT 1"});
  ok.Put.Add("WIDGETS", {"SELECT 2"});  // same name as a Get template: no second route
  ok.Post.Add("Gadgets", {"SELECT 3"});
  RouteTable table(ok);
  // 12 fixed routes plus widgets and gadgets make 14. Paths are in lower case however the template
  // name was written, and Get names come before Post names.
  ASSERT_EQ(table.routes().size(), 14u);
  EXPECT_EQ(table.routes()[12].path, "/api_v2/widgets");
  EXPECT_EQ(table.routes()[13].path, "/api_v2/gadgets");
  // A module dispatches through the table it was given.
  WebModule module(options_, table);
  Response r;
  EXPECT_THROW(module.Dispatch(Request("GET", "/api_v2/GADGETS", {}, ""), r), Error);  // no Get template
  // The path is logged before the template lookup throws, so a failed request still leaves this
  // entry.
  EXPECT_TRUE(Logged("Processing path", "/api_v2/GADGETS"));
}

// The source is asked while a module is being constructed: the count reaches 2 right after the
// second constructor, and the dispatch on the first module adds nothing.
TEST_F(WebModuleTest, AccessRulesAreReadOnceForEveryModule) {
  // The test keeps its own shared pointer, so the count can still be read once the module and the
  // options have let go of theirs.
  auto rules = std::make_shared<CountingRules>(AccessRules{"qzapi,\"John Smith\"", true});
  options_.access_rules = rules;
  {
    WebModule m(options_);
    EXPECT_EQ(m.Access().name_filter, "qzapi,\"John Smith\"");
    EXPECT_TRUE(m.Access().allow_anonymous);
    Response r;
    m.Dispatch(Request("GET", "/", {}, ""), r);
  }
  EXPECT_EQ(rules->calls, 1);
  WebModule m(options_);
  EXPECT_EQ(rules->calls, 2);
  options_.access_rules.reset();
  WebModule none(options_);
  // Without a source the rules fall back to an empty filter and no anonymous access.
  EXPECT_EQ(none.Access().name_filter, "");
  EXPECT_FALSE(none.Access().allow_anonymous);
}

// The values of Password and apikey are replaced by *** while their names stay as sent. The
// response body stays empty: the echo goes to the log only.
TEST_F(WebModuleTest, HeaderEchoLogsHeadersWithSecretsMasked) {
  WebModule module(options_);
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
  // Query parameters are logged decoded, so x%20y becomes "x y", and each one ends with CR LF.
  EXPECT_TRUE(Logged("Header Test String List", "a=1\r\nb=x y\r\n"));
  // Looks through every entry under any label, so the password must not turn up in some other log
  // line either.
  for (const auto& l : Labels()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST_F(WebModuleTest, LockWatchdogEndsTheHoldOnce) {
  WebModule module(options_);
  // Atomic because the handler counts on the timer's thread while the test reads here.
  std::atomic<int> ended{0};
  LockWatchdog watchdog = module.ParseLockWatchdog();
  watchdog.set_hold_ender([&] { ++ended; });
  module.LockWatchdogTimer().SetInterval(std::chrono::milliseconds(1));
  module.LockWatchdogTimer().Arm();
  // Polls for at least 500 x 2 ms = 1 second before giving up, and stops as soon as the handler
  // has run.
  for (int i = 0; i < 500 && ended == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // 20 ms is twenty intervals of 1 ms, long enough for a timer that kept repeating to push the
  // count past 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(module.LockWatchdogTimer().Armed());
  EXPECT_TRUE(Logged("Lock timeout", module.ModuleId()));
}

// A watchdog that fires while its module ends: the end waits for the
// handler, which never sees the module half gone (run under the thread
// sanitizer to see the difference).
TEST_F(WebModuleTest, AWatchdogFiringAsTheModuleEndsIsSafe) {
  for (int i = 0; i < 200; ++i) {
    auto module = std::make_unique<WebModule>(options_);
    LockWatchdog watchdog = module->ParseLockWatchdog();
    watchdog.set_hold_ender([] {});
    module->LockWatchdogTimer().SetInterval(std::chrono::milliseconds(1));
    module->LockWatchdogTimer().Arm();
    // The waits run from 0 to 1750 microseconds in steps of 250, so with a 1 ms interval the
    // module ends before, near and after the deadline, 25 rounds for each wait.
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (i % 8)));  // around the deadline
    // The module is destroyed here while the watchdog obtained from it is still in scope.
    module.reset();
  }
}

}  // namespace
}  // namespace vlqz::api

namespace vlqz::api {
namespace {

// Seconds since 1970 on the local wall clock, as the error id counts them,
// from the same clock (time() reads a coarser one that can lag a second
// boundary by a few milliseconds).
long LocalEpochSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::time_t now = ts.tv_sec;
  std::tm tm{};
  localtime_r(&now, &tm);
  // Adding the zone's offset moves the count to local time: with an offset of -18000, the UTC
  // second 1000000 becomes 982000.
  return static_cast<long>(now) + tm.tm_gmtoff;
}

TEST(ErrorTestRoute, AnyMethodAnswers422WithTheErrorArrayAndFourHeaders) {
  // New York is four or five hours away from UTC, so an id counted in UTC would fall outside the
  // range checked below.
  setenv("TZ", "America/New_York", 1);
  tzset();
  ApiOptions options;
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    WebModule module(options);
    Request request(method, "/API_V1/422", {}, "");
    Response r;
    // Reading the clock on both sides of the dispatch allows for a second that ticks over during
    // the call.
    long before = LocalEpochSeconds();
    module.Dispatch(request, r);
    long after = LocalEpochSeconds();
    EXPECT_EQ(r.StatusCode(), 422) << method;
    const std::string prefix = "[{\"id\": \"";
    const std::string suffix = "\", \"error_message\": \"An error message\"}]";
    // rfind with position 0 tries only the start of the text, so this means "begins with".
    ASSERT_EQ(r.Content().rfind(prefix, 0), 0u) << r.Content();
    // Strictly greater leaves at least one character for the id and keeps the size subtractions
    // below from wrapping.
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
