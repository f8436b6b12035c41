// The api_v1 routes over HTTPS against one service process on a fresh demo
// data folder, with a few stored queries of the tests' own added to it.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "host/settings/settings.h"
#include "tests/demo_service.h"
#include "tests/https_client.h"
#include "tests/process.h"

namespace vlqz::testing {
namespace {

const Headers& kAlias = kDemoAliasLogin;
const Headers& kServer = kDemoServerLogin;
const Headers& kApiKey = kDemoApiKeyLogin;

// Callback ids of stored queries 50 and 51. The relay test searches the listener's output for
// them, so they must differ from each other.
const std::string kCallbackWithRecord = "{C0FFEE00-0000-4000-8000-000000000050}";
const std::string kCallbackWithoutRecord = "{C0FFEE00-0000-4000-8000-000000000051}";
const std::string kMasterKey = "{C0FFEE00-0000-4000-8000-000000000052}";
// Stored query 52: a master post whose parameters are typed in its header.
const std::string kTypedMasterQuery =
    "INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL, Callback) VALUES "
    "(52, 'New booking, typed', 9, '" +
    kMasterKey +
    "', "
    "'/*\n<Params>\nBookingRef=ftString\nCompany = ftInteger\n</Params>\n*/\n"
    "INSERT INTO Booking (BookingRef, Company, StartDate, EndDate, Created) "
    "VALUES (:BookingRef, :Company, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP);\n"
    "SELECT BookingID AS MasterID, BookingRef FROM Booking WHERE BookingID = (SELECT LASTAUTOINC FROM #dummy)', "
    "NULL)";
// kErrorTextMasterKey is the APIKey of stored query 53, added in SetUpTestSuite. kDetailKey is not
// inserted by this suite: it has to belong to a query of the demo data.
const std::string kErrorTextMasterKey = "{C0FFEE00-0000-4000-8000-000000000053}";
const std::string kDetailKey = "{0B5E0000-0000-4000-8000-000000000007}";

Headers With(const Headers& login, Headers extra = {}) { return DemoHeaders(login, extra); }

// Matches an error array with any error id.
bool IsErrorArray(const std::string& body, const std::string& message) {
  // The id may be any whole number, also a negative one. The group captures the message in its
  // escaped form, so the expected text is escaped in the same way before the two are compared:
  // Alias "Demo" becomes Alias \"Demo\".
  std::regex form(R"re(\[\{"id": "-?\d+", "error_message": "(.*)"\}\])re");
  std::smatch m;
  std::string escaped;  // as the error array escapes it
  for (char c : message) {
    if (c == '"' || c == '\\' || c == '/') escaped += '\\';
    escaped += c;
  }
  return std::regex_match(body, m, form) && m[1] == escaped;
}

// All tests of this suite share one service and one database. Rows written by one test are still
// there for the next, so tests compare counts with a number taken beforehand, and TearDown puts
// back the settings a test may have changed.
class ApiV1Test : public ::testing::Test {
 protected:
  // Runs once, before the first test. The order is Init, then the inserts, then Start, so the
  // extra queries are in the database before the service answers its first request. A failed
  // ASSERT leaves this function early, and TearDownTestSuite still deletes the demo.
  static void SetUpTestSuite() {
    demo_ = new DemoService;
    port_ = demo_->port();
    env_ = demo_->env();
    ASSERT_TRUE(demo_->Init());
    // Query 50 names its key column RecordID, which is where the callback takes its record id
    // from. Query 51 below selects no such column.
    Sql("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL, Callback) VALUES "
        "(50, 'Item touched', 9, '{C0FFEE00-0000-4000-8000-0000000000A0}', "
        "'SELECT Itemref AS RecordID, Barcode FROM Item WHERE Itemref = :ItemRef', '" +
        kCallbackWithRecord + "')");
    Sql("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL, Callback) VALUES "
        "(51, 'Item touched, no record', 9, '{C0FFEE00-0000-4000-8000-0000000000A1}', "
        "'SELECT Barcode FROM Item WHERE Itemref = :ItemRef', '" +
        kCallbackWithoutRecord + "')");
    Sql(kTypedMasterQuery);
    // The doubled quotes belong to the outer SQL string; the stored text reads SELECT
    // 'error_message' AS Note. The answer thus holds that word as plain data, together with
    // MasterID 0.
    Sql("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL, Callback) VALUES "
        "(53, 'Master whose data says error_message', 9, '" +
        kErrorTextMasterKey +
        "', "
        "'SELECT ''error_message'' AS Note, 0 AS MasterID FROM Item WHERE Itemref = 1', NULL)");
    // Has a RecordID like query 50 but the all-zero GUID as its callback, which must count as no
    // callback.
    Sql("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL, Callback) VALUES "
        "(54, 'Nil callback', 9, '{C0FFEE00-0000-4000-8000-0000000000A4}', "
        "'SELECT Itemref AS RecordID FROM Item WHERE Itemref = :ItemRef', '{00000000-0000-0000-0000-000000000000}')");
    ASSERT_TRUE(demo_->Start());
  }

  static void TearDownTestSuite() { delete demo_; }

  // Runs after each test, also after one whose assertions failed. Without it a name filter or the
  // anonymous switch set by one test would change the logins of the tests that follow.
  void TearDown() override {
    auto s = settings::Settings::InFolder(demo_->path());
    s.SetNameFilter("");
    s.file().WriteInteger("Integration", "AllowAnonymous", 0);
  }

  static std::string Dir() { return demo_->dir(); }

  // Runs SQL with the service login; returns what vlqzctl printed.
  static std::string Sql(const std::string& sql) { return demo_->Sql(sql); }
  static int Count(const std::string& table) { return demo_->Count(table); }

  static HttpsReply Get(const std::string& target, const Headers& headers) {
    return Https(port_, "GET", target, headers);
  }
  static HttpsReply Post(const std::string& target, const Headers& headers, const std::string& body) {
    return Https(port_, "POST", target, headers, body);
  }

  // Static because gtest builds a new fixture object for each test, while the service must live
  // through the whole suite.
  static inline DemoService* demo_ = nullptr;
  static inline unsigned short port_ = 0;
  static inline std::map<std::string, std::string> env_;
};

// Compared byte for byte, so the order of the keys and the JSON types count as well: Available has
// to be true and not 1.
const std::string kItem123 =
    R"([{"ItemRef":123,"Barcode":"VQ00123","Description":"Tower 5m","SerialNo":"TW5-2019-0123","Available":true}])";

TEST_F(ApiV1Test, EveryLoginKindRunsAStoredQuery) {
  // The three logins must give the same bytes; how a caller signs in does not show in the answer.
  for (const Headers* login : {&kAlias, &kServer, &kApiKey}) {
    auto r = Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", With(*login));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, kItem123);
  }
  // Letter case of target and user name does not matter.
  auto r = Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123",
               With({{"target", "ALIAS"}, {"username", "DEMO"}, {"password", "demo-password"}}));
  EXPECT_EQ(r.body, kItem123);
}

TEST_F(ApiV1Test, PipelineRoutesAnswerInTheirModes) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/api_v1/GetSearchResults?qbe_id=1&Barcode=VQ00123", 200, kItem123},
      {"GET", "/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ%252500123", 200, "[{}]"},  // decoded twice: VQ%00123
      {"GET", "/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123&Barcode=VQ00124", 200, kItem123},  // first wins
      {"GET", "/api_v1/GetQBEresults?qbe_id=1&Barcode=NONE", 200, "[{}]"},
      {"GET", "/api_v1/GetQBEresults", 200, ""},           // no qbe_id: nothing done
      {"POST", "/api_v1/PostData?qbe_id=1", 200, "[{}]"},  // values come from the URL only
      {"GET", "/api_v1/GetMetaData?qbe_id=1", 200,
       R"([{"label":"ItemRef","key":"ItemRef","type":"int"},{"label":"Barcode","key":"Barcode","type":"unicode"},)"
       R"({"label":"Description","key":"Description","type":"unicode"},{"label":"SerialNo","key":"SerialNo","type":"unicode"},)"
       R"({"label":"Available","key":"Available","type":"bool"}])"},
      {"GET", "/api_v1/GetParameters?qbe_id=7", 200,
       R"([{"label":"MasterID","key":"MasterID","required":"true","type":"int"},)"
       R"({"label":"Itemref","key":"Itemref","required":"true","type":"int"},)"
       R"({"label":"Qty","key":"Qty","required":"true","type":"int"},)"
       R"({"label":"Rate","key":"Rate","required":"true","type":"float"}])"},
      {"GET", "/api_v1/GetParameters?qbe_id=3", 200, "[{}]"},    // no parameters
      {"GET", "/api_v1/GetParameters?qbe_id=999", 200, "[{}]"},  // no such query, not run
  };
  for (const auto& c : cases) {
    // The same JSON body goes out with each case. For PostData it names an existing barcode, so
    // the expected "[{}]" shows that the body did not fill the query's parameter; otherwise item
    // 123 would come back.
    auto r = Https(port_, c.method, c.target, With(kAlias), R"({"Barcode":"VQ00123"})");
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  auto fields = Get("/api_v1/GetFieldData?qbe_id=1", With(kAlias));
  EXPECT_EQ(fields.status, 200);
  // rfind with position 0 tests for a prefix: only the first field's name is fixed here, not the
  // rest of the description.
  EXPECT_EQ(fields.body.rfind(R"([{"FieldName":"ItemRef",)", 0), 0u) << fields.body;
}

// The login is good in these cases, so the session opens and the failure comes from the request's
// values or the query. That is answered with 422 and an error array, unlike a failed login, which
// the next test expects as 500 with plain text.
TEST_F(ApiV1Test, FailuresAfterTheSessionOpensAre422WithTheErrorArray) {
  struct Case {
    std::string target;
    std::string message;  // empty: any message
  } cases[] = {
      {"/api_v1/GetQBEresults?qbe_id=abc", "'abc' is not a valid integer value"},
      {"/api_v1/GetQBEresults?qbe_id=999", ""},  // empty SQL text is refused
      {"/api_v1/GetQBEresults?qbe_id=2&Type=x", "'x' is not a valid integer value"},
      {"/api_v1/GetQBEresults?qbe_id=10&FromDate=tomorrow", "'tomorrow' is not a valid ISO 8601 date"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target, With(kAlias));
    EXPECT_EQ(r.status, 422) << c.target;
    // Query 999 does not exist, and the text of that failure is left open: the answer only needs
    // to have the shape of an error array.
    if (c.message.empty())
      EXPECT_NE(r.body.find("\"error_message\": \""), std::string::npos) << r.body;
    else
      EXPECT_TRUE(IsErrorArray(r.body, c.message)) << c.target << ": " << r.body;
  }
}

TEST_F(ApiV1Test, SessionFailuresAre500WithTheMessage) {
  struct Case {
    Headers headers;
    std::string message;
  } cases[] = {
      {With({}), "Remote Access Denied"},  // no target: no anonymous runs
      {With({{"target", "test"}}), "Remote Access Denied"},
      {With(kAlias, {{"port", "x"}}), "'x' is not a valid integer value"},
      {With({{"target", "alias"}, {"username", "demo"}, {"password", "wrong"}}),
       "Unable to authenticate user \"demo\" against Alias \"Demo\""},
      {With({{"target", "apikey"}, {"apikey", "{00000000-0000-0000-0000-0000000000FF}"}}),
       "Unable to authenticate APIKey \"{00000000-0000-0000-0000-0000000000FF}\" against Alias \"Demo\""},
      {With({{"target", "apikey"}, {"apikey", "nope"}}), "'nope' is not a valid GUID value"},
  };
  for (const auto& c : cases) {
    // Target and values are the ones that succeed elsewhere, so the headers alone decide the
    // outcome. The body is the bare message, with its quotes unescaped.
    auto r = Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", c.headers);
    EXPECT_EQ(r.status, 500) << c.message;
    EXPECT_EQ(r.body, c.message);
  }
  // A wrong password for a database server login. Only the status is checked, not the wording.
  auto refused =
      Get("/api_v1/GetQBEresults?qbe_id=1", With({{"target", "server"}, {"username", "qzapi"}, {"password", "x"}}));
  EXPECT_EQ(refused.status, 500);
  // A failed login leaves nothing behind: the next request connects afresh.
  EXPECT_EQ(Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", With(kAlias)).body, kItem123);
}

// The filter is a comma-separated list of server login names. The settings are changed while the
// service runs, and the next request must already obey them without a restart.
TEST_F(ApiV1Test, NameFilterGatesServerLoginsIncludingThoseOfApplicationUsers) {
  auto s = settings::Settings::InFolder(demo_->path());
  // The blank after the comma and the capitals must not matter: QZAPI lets the server login qzapi
  // in. The alias login passes as well, because the server login behind it is the one that is
  // tested.
  s.SetNameFilter("office, QZAPI");
  EXPECT_EQ(Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", With(kServer)).body, kItem123);
  EXPECT_EQ(Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", With(kAlias)).body, kItem123);
  // The quoted entry holds a name with a space. Neither entry is qzapi, so all three login kinds
  // are turned away.
  s.SetNameFilter("office,\"other user\"");
  for (const Headers* login : {&kServer, &kAlias, &kApiKey}) {
    auto r = Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", With(*login));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Remote Access Denied");
  }
}

TEST_F(ApiV1Test, AnonymousRunsOnlyWhenAllowed) {
  // Without this switch the same request without a login is refused with 500, as the session test
  // above shows. TearDown sets it back to 0.
  settings::Settings::InFolder(demo_->path()).file().WriteInteger("Integration", "AllowAnonymous", 1);
  auto r = Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", With({}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kItem123);
}

TEST_F(ApiV1Test, ConnectionTestChecksEachLoginKindAndAnswers401) {
  const std::string ok = R"({"id": "1", "data": "Connected OK"})";
  // The last case builds its headers by hand instead of through With and sends no "port". The
  // empty value is then refused as an integer, before the otherwise good server login can count.
  struct Case {
    Headers headers;
    int status;
    std::string body_or_message;
  } cases[] = {
      {With(kServer), 200, ok},
      {With({kServer[1], kServer[2]}), 200, ok},  // no target: server login
      {With(kAlias), 200, ok},
      {With(kApiKey), 200, ok},
      {With({{"target", "alias"}, {"username", "demo"}, {"password", "wrong"}}), 401,
       "Unable to authenticate user \"demo\" against Alias \"Demo\""},
      {With({{"target", "apikey"}, {"apikey", "nope"}}), 401, "'nope' is not a valid GUID value"},
      {With({{"target", "apikey"}, {"apikey", "{00000000-0000-0000-0000-0000000000FF}"}}), 401,
       "Unable to authenticate APIKey \"{00000000-0000-0000-0000-0000000000FF}\" against Alias \"Demo\""},
      {Headers{{"alias", "Demo"}, {"ipaddress", "127.0.0.1"}, kServer[0], kServer[1], kServer[2]}, 401,
       "'' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    auto r = Get("/api_v1/TestConnection", c.headers);
    EXPECT_EQ(r.status, c.status) << c.body_or_message << " " << r.body;
    // Success is compared exactly. Failures here are 401 with an error array, whereas the query
    // routes answer the same login failures with 500 and plain text.
    if (c.status == 200)
      EXPECT_EQ(r.body, c.body_or_message);
    else
      EXPECT_TRUE(IsErrorArray(r.body, c.body_or_message)) << r.body;
  }
  // The credentials stay good; only the filter shuts them out, and the refusal keeps this route's
  // 401 form.
  settings::Settings::InFolder(demo_->path()).SetNameFilter("office");
  auto denied = Get("/api_v1/TestConnection", With(kServer));
  EXPECT_EQ(denied.status, 401);
  EXPECT_TRUE(IsErrorArray(denied.body, "Remote Access Denied")) << denied.body;
}

TEST_F(ApiV1Test, CatalogueListsStoredQueriesOfAType) {
  auto r = Get("/api_v1/GetOutputQBEs?query_type=3", With(kApiKey));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"([{"id":6,"description":"New booking"},{"id":7,"description":"New booking line"}])");
  // A type without queries is no failure: the status stays 200 although the body is an error array
  // saying "No Data".
  auto none = Get("/api_v1/GetOutputQBEs?query_type=77", With(kApiKey));
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(IsErrorArray(none.body, "No Data")) << none.body;

  // This route answers 422 for a refused login too, where the query routes give 500 and
  // TestConnection 401.
  struct Case {
    std::string target;
    Headers headers;
    std::string message;  // empty: the database client's own
  } failures[] = {
      {"/api_v1/GetOutputQBEs", With(kApiKey), ""},
      {"/api_v1/GetOutputQBEs?query_type=3", With({}), "Remote Access Denied"},
      {"/api_v1/GetOutputQBEs?query_type=3", With({{"target", "alias"}, {"username", "demo"}, {"password", "x"}}),
       "Unable to authenticate user \"demo\" against Alias \"Demo\""},
      {"/api_v1/GetOutputQBEs?query_type=3", With(kApiKey, {{"port", "p"}}), "'p' is not a valid integer value"},
  };
  for (const auto& c : failures) {
    auto f = Get(c.target, c.headers);
    EXPECT_EQ(f.status, 422) << c.target << " " << f.error;
    EXPECT_FALSE(f.Header("Error-Message").empty()) << f.body;
    if (!c.message.empty()) {
      EXPECT_TRUE(IsErrorArray(f.body, c.message)) << f.body;
      // The header carries the message as it is, while the body holds it JSON-escaped: the quotes
      // around "demo" have a backslash only in the body.
      EXPECT_EQ(f.Header("Error-Message"), c.message);
    }
  }
}

TEST_F(ApiV1Test, MasterDetailPostWritesTheMasterThenEachLine) {
  const std::string target = "/api_v1/PostMasterDetail?master_id=" + kMasterKey + "&detail_id=" + kDetailKey;
  // Earlier tests may have left bookings behind, so the checks use the difference: one booking and
  // two lines more after the first post.
  int bookings = Count("Booking"), lines = Count("BookingLine");
  auto r = Post(
      target, With(kServer),
      R"({"BookingRef":"E2E-1","Company":3,"details":[{"Itemref":5,"Qty":1,"Rate":"2"},{"Itemref":6,"Qty":2,"Rate":"3"}]})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find(R"("Itemref":6,"Qty":2)"), std::string::npos) << r.body;  // the last line's answer
  EXPECT_EQ(Count("Booking"), bookings + 1);
  EXPECT_EQ(Count("BookingLine"), lines + 2);
  // The printed result is a heading line followed by the value. Taking what follows the first line
  // break and trimming trailing CR and LF turns "BookingID\n42\n" into "42".
  std::string master = Sql("SELECT BookingID FROM Booking WHERE BookingRef = 'E2E-1'");
  std::string id = master.substr(master.find('\n') + 1);
  id.erase(id.find_last_not_of("\r\n") + 1);
  // The key the database gave the new booking must appear as MasterID in the line's answer, which
  // shows that it was handed from the master query to the lines.
  EXPECT_NE(r.body.find("\"MasterID\":" + id), std::string::npos) << r.body;

  // The second of three lines fails: the master and its lines are one unit,
  // so nothing of the booking stays written.
  bookings = Count("Booking");
  lines = Count("BookingLine");
  // The first line is valid and would be written on its own. Only undoing the whole unit brings
  // both counts back to where they were.
  auto failed = Post(target, With(kServer),
                     R"({"BookingRef":"E2E-2","Company":3,"details":[{"Itemref":5,"Qty":1,"Rate":"1"},)"
                     R"({"Itemref":5,"Qty":"many","Rate":"1"},{"Itemref":5,"Qty":1,"Rate":"1"}]})");
  EXPECT_EQ(failed.status, 422);
  EXPECT_TRUE(IsErrorArray(failed.body, "'many' is not a valid integer value")) << failed.body;
  EXPECT_EQ(Count("Booking"), bookings);
  EXPECT_EQ(Count("BookingLine"), lines);

  // No lines: the master's answer stays.
  auto empty = Post(target, With(kServer), R"({"BookingRef":"E2E-3","Company":3,"details":[]})");
  EXPECT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find(R"("BookingRef":"E2E-3")"), std::string::npos) << empty.body;

  // error_message inside the master's data does not stop the lines; a failed
  // master call does.
  lines = Count("BookingLine");
  // Stored query 53 only selects, so no booking is added. The one line must still be written
  // although the master's answer contains the word error_message as data.
  auto text = Post("/api_v1/PostMasterDetail?master_id=" + kErrorTextMasterKey + "&detail_id=" + kDetailKey,
                   With(kServer), R"({"details":[{"Itemref":5,"Qty":1,"Rate":"1"}]})");
  EXPECT_EQ(text.status, 200) << text.body;
  EXPECT_EQ(Count("BookingLine"), lines + 1);
  // Company is typed ftInteger in the header of query 52, so "x" makes the master call fail. The
  // count stays at lines + 1, the one line being that of the post before.
  auto master_fails = Post(target, With(kServer),
                           R"({"BookingRef":"E2E-4","Company":"x","details":[{"Itemref":5,"Qty":1,"Rate":"1"}]})");
  EXPECT_EQ(master_fails.status, 422);
  EXPECT_EQ(Count("BookingLine"), lines + 1);
}

// A body that is no JSON object, or whose "details" is no array of objects,
// is refused before anything runs: no master row of NULLs, no half booking.
TEST_F(ApiV1Test, MasterDetailPostRefusesABadBodyBeforeWritingAnything) {
  const std::string target = "/api_v1/PostMasterDetail?master_id=" + kMasterKey + "&detail_id=" + kDetailKey;
  // The first body is cut off in the middle. The NUL is appended as a separate string because a C
  // string literal would end at it, and the byte 0xFF never occurs in UTF-8. In the last case one
  // number among the objects is enough to refuse the whole array.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"BookingRef":"BAD-1","Company":3,"details":[{"Itemref":5)", "The request body is not a JSON object"},
      {"not json at all", "The request body is not a JSON object"},
      {"[1,2]", "The request body is not a JSON object"},
      {std::string("{\"BookingRef\":\"BAD-2\"}") + std::string(1, '\0'), "The request body is not valid UTF-8 text"},
      {"{\"BookingRef\":\"BAD-3\xff\"}", "The request body is not valid UTF-8 text"},
      {R"({"BookingRef":"BAD-4","Company":3,"details":{"Itemref":5}})", "\"details\" is not an array of objects"},
      {R"({"BookingRef":"BAD-5","Company":3,"details":[1,{"Itemref":5}]})", "\"details\" is not an array of objects"},
  };
  const int bookings = Count("Booking"), lines = Count("BookingLine");
  for (const auto& c : cases) {
    auto r = Post(target, With(kServer), c.body);
    EXPECT_EQ(r.status, 422) << c.body;
    EXPECT_TRUE(IsErrorArray(r.body, c.message)) << r.body;
  }
  // Compared once after all the cases, so a row written by one of them would show here.
  EXPECT_EQ(Count("Booking"), bookings);
  EXPECT_EQ(Count("BookingLine"), lines);
}

// A decoded URL value stays one value: a line break inside it never starts
// another field (here: a second "qbe_id" that would run stored query 3).
TEST_F(ApiV1Test, ALineBreakInAUrlValueStaysInsideThatValue) {
  // %0A decodes to a line break. Barcode stands before the real qbe_id on purpose: the first of
  // two equal names wins, so if the break did split the value, the smuggled qbe_id=3 would be the
  // one used.
  auto r = Get("/api_v1/GetQBEresults?Barcode=VQ00124%0Aqbe_id=3&qbe_id=1", With(kAlias));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "[{}]");  // stored query 1 with a barcode no item has
  // A value encoded twice still arrives decoded.
  auto twice = Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ%2530%2530123", With(kAlias));
  EXPECT_EQ(twice.body, kItem123);
}

// JSON answers say so; the default page stays HTML; nothing is sniffed.
TEST_F(ApiV1Test, AnswersCarryTheirContentType) {
  // The header is compared as a whole, charset included. The list holds a success, a failed query
  // and a fixed error route, since an error answer must declare JSON just as a result does.
  struct Case {
    std::string target;
    Headers headers;
    std::string type;
  } cases[] = {
      {"/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", With(kAlias), "application/json; charset=utf-8"},
      {"/api_v1/GetQBEresults?qbe_id=abc", With(kAlias), "application/json; charset=utf-8"},
      {"/api_v1/TestConnection", With(kAlias), "application/json; charset=utf-8"},
      {"/api_v1/422", {}, "application/json; charset=utf-8"},
      {"/", {}, "text/html; charset=utf-8"},
      {"/api_v1/GetHeaders", {}, "text/plain"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target, c.headers);
    EXPECT_EQ(r.Header("Content-Type"), c.type) << c.target;
  }
}

// The connection test applies the authorised-users gate to the server login
// an application user maps to, as the query routes do.
TEST_F(ApiV1Test, ConnectionTestGatesTheMappedServerLogin) {
  auto s = settings::Settings::InFolder(demo_->path());
  // Neither login names "someoneelse" or qzapi itself as its user, so the refusal can only come
  // from the server login they are mapped to.
  s.SetNameFilter("someoneelse");
  for (const Headers* login : {&kAlias, &kApiKey}) {
    auto r = Get("/api_v1/TestConnection", With(*login));
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_TRUE(IsErrorArray(r.body, "Remote Access Denied")) << r.body;
  }
  // Adding QZAPI to the same list is enough to let both in, which ties the refusal above to that
  // name. The capitals again make no difference.
  s.SetNameFilter("someoneelse,QZAPI");
  for (const Headers* login : {&kAlias, &kApiKey}) EXPECT_EQ(Get("/api_v1/TestConnection", With(*login)).status, 200);
}

// A failure the request caused is answered and logged, not reported: "Debug
// Logs" does not grow, and an API key sent in a wrong form is in no log.
TEST_F(ApiV1Test, ClientErrorsWriteNoCrashReportAndNoSecret) {
  const auto reports = demo_->path() / "Debug Logs";
  // Counts the entries of the folder. The error_code form keeps a folder that does not exist from
  // throwing: ec is set, the loop ends at once and the count is 0.
  auto count_reports = [&] {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator(reports, ec); !ec && it != std::filesystem::directory_iterator();
         ++it)
      ++n;
    return n;
  };
  const int before = count_reports();
  // An easily recognised text that is no GUID, so the request is refused for its form and the log
  // files can be searched for it afterwards.
  const std::string bad_key = "not-a-guid-but-secret-1234";
  // Four client mistakes: no login, a type that is no number, a query id that is no number, and a
  // malformed key. Each must be answered with 422 and leave the number of reports unchanged.
  EXPECT_EQ(Get("/api_v1/GetOutputQBEs?query_type=1", {}).status, 422);
  EXPECT_EQ(Get("/api_v1/GetOutputQBEs?query_type=abc", With(kAlias)).status, 422);
  EXPECT_EQ(Get("/api_v1/GetQBEresults?qbe_id=abc", With(kAlias)).status, 422);
  EXPECT_EQ(Get("/api_v1/GetOutputQBEs?query_type=1", With({{"target", "apikey"}, {"apikey", bad_key}})).status, 422);
  EXPECT_EQ(count_reports(), before);
  // Reading the files sooner could miss lines that are still buffered, and the search below would
  // then prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the log is flushed every second
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(demo_->path() / "Logs", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find(bad_key), std::string::npos) << entry.path();
  }
}

TEST_F(ApiV1Test, CallbackReachesTheRelayWithTheRecordIdAsBigEndianBytes) {
  // The listener is asked for two messages, the number that the four queries below should cause.
  // It has to be connected before the first query runs, so the loop polls its output for up to 500
  // times 10 ms, which is 5 s.
  Process listener("vlqzctl", {"relay", "listen", "--count", "2", "--timeout", "20", "--data-dir", Dir()}, env_);
  for (int i = 0; i < 500 && listener.Stdout().find("listening") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(listener.Stdout().find("listening"), std::string::npos) << listener.Stderr();

  EXPECT_EQ(Get("/api_v1/GetQBEresults?qbe_id=50&ItemRef=123", With(kServer)).body,
            R"([{"RecordID":123,"Barcode":"VQ00123"}])");
  // No rows and the nil GUID send nothing; an answer without "RecordID"
  // sends the record id a new session starts with, 0.
  EXPECT_EQ(Get("/api_v1/GetQBEresults?qbe_id=50&ItemRef=999999", With(kServer)).body, "[{}]");
  EXPECT_EQ(Get("/api_v1/GetQBEresults?qbe_id=54&ItemRef=123", With(kServer)).body, R"([{"RecordID":123}])");
  EXPECT_EQ(Get("/api_v1/GetQBEresults?qbe_id=51&ItemRef=300", With(kServer)).body, R"([{"Barcode":"VQ00300"}])");
  ASSERT_EQ(listener.Wait(), 0) << listener.Stdout() << listener.Stderr();
  std::string out = listener.Stdout();
  // The record id is printed as four bytes in hexadecimal, highest first: 123 is 7 * 16 + 11,
  // hence 0000007B.
  EXPECT_NE(out.find(" " + kCallbackWithRecord + " 0000007B {}\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" " + kCallbackWithoutRecord + " 00000000 {}\n"), std::string::npos) << out;
  // The messages must arrive in the order in which the queries were run.
  EXPECT_LT(out.find(kCallbackWithRecord), out.find(kCallbackWithoutRecord));
}

TEST_F(ApiV1Test, TwentyConcurrentRequestsAllSucceed) {
  // Atomic because twenty threads add to it. The threads only count their successes; the assertion
  // is made once on the main thread.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&] {
      auto r = Get("/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", With(kAlias));
      if (r.status == 200 && r.body == kItem123) ++good;
    });
  // All threads must be joined before the count is read and before the locals they refer to go out
  // of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

// The demo with the tests' master stored query, on the engine the test
// names: for the request values that must never become SQL.
class ApiV1InjectionTest : public ::testing::TestWithParam<DemoEngine> {
 protected:
  // Unlike the suite above, each test gets a service and database of its own, since demo_ is a
  // plain member. Damage done by a payload on one engine cannot reach another test. The typed
  // master query is stored before the service starts.
  void SetUp() override {
    ASSERT_TRUE(demo_.Init());
    demo_.Sql(kTypedMasterQuery);
    ASSERT_TRUE(demo_.Start());
  }

  // Hides the free function of the same name, so the login headers come from this test's own demo
  // and suit its engine.
  Headers With(const Headers& login, const Headers& extra = {}) const { return demo_.With(login, extra); }
  // Takes whatever may follow FROM, not just a table name; the last check of the test passes a
  // WHERE clause through it.
  int Count(const std::string& from) const { return demo_.Count(from); }

  // gtest sets the parameter before it builds the fixture, so GetParam() may be used in this
  // initialiser.
  DemoService demo_{DemoOptions{GetParam(), ""}};
};

// Runs each TEST_P once per engine; the lambda puts the engine's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, ApiV1InjectionTest, ::testing::Values(DemoEngine::kEmbedded, DemoEngine::kPostgres),
                         [](const auto& info) { return EngineName(info.param); });

// Each splice point gets a payload that would drop a table or read another;
// the table stays and nothing of it comes back.
TEST_P(ApiV1InjectionTest, InjectionThroughAnyRequestValueChangesNoSql) {
  const int companies = Count("Company");
  // The payloads are URL-encoded: 1%3BDROP%20TABLE%20Company arrives as "1;DROP TABLE Company".
  // Ids, types and keys that do not parse are refused with the usual status of their route. The
  // detail_id case starts with a well-formed key and adds a tail, so accepting just the valid
  // beginning would show up. A barcode may be any text, so those two requests succeed.
  struct Case {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
    int status;
  } cases[] = {
      {"GET", "/api_v1/GetQBEresults?qbe_id=1%3BDROP%20TABLE%20Company", With(kAlias), "", 422},
      {"GET", "/api_v1/GetQBEresults?qbe_id=0%20UNION%20SELECT%20CompanyName%20FROM%20Company", With(kAlias), "", 422},
      {"GET", "/api_v1/GetOutputQBEs?query_type=1%3BDROP%20TABLE%20Company", With(kAlias), "", 422},
      {"GET", "/api_v1/GetOutputQBEs?query_type=0%20UNION%20SELECT%20CompanyCounter,CompanyName%20FROM%20Company",
       With(kAlias), "", 422},
      {"POST", "/api_v1/PostMasterDetail?master_id=x%27%3BDROP%20TABLE%20Company%3B--&detail_id=" + kDetailKey,
       With(kServer), R"({"details":[]})", 422},
      {"POST",
       "/api_v1/PostMasterDetail?master_id=" + kMasterKey +
           "&detail_id=%7B0B5E0000-0000-4000-8000-000000000007%7D%27%20OR%20%271%27%3D%271",
       With(kServer), R"({"BookingRef":"INJ","Company":1,"details":[{"Itemref":1,"Qty":1,"Rate":"1"}]})", 422},
      {"GET", "/api_v1/GetQBEresults?qbe_id=1", With({{"target", "apikey"}, {"apikey", "x' OR '1'='1"}}), "", 500},
      {"GET", "/api_v1/TestConnection", With({{"target", "apikey"}, {"apikey", "x' OR '1'='1"}}), "", 401},
      {"GET", "/api_v1/TestConnection",
       With({{"target", "alias"}, {"username", "x' OR '1'='1' --"}, {"password", "x"}}), "", 401},
      {"GET", "/api_v1/GetQBEresults?qbe_id=1&Barcode=x%27%3BDROP%20TABLE%20Company%3B--", With(kAlias), "", 200},
      {"GET", "/api_v1/GetQBEresults?qbe_id=1&Barcode=x%27%20OR%20%271%27%3D%271", With(kAlias), "", 200},
  };
  for (const auto& c : cases) {
    auto r = Https(demo_.port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << ": " << r.body;
    if (c.status == 200) {
      // The payload is compared as an ordinary barcode that no item has. Had its OR '1'='1' become
      // part of the statement, rows would come back here.
      EXPECT_EQ(r.body, "[{}]") << c.target;
    }
    // "Acme" begins the names of two demo companies, so finding it in an answer would mean that
    // rows of the Company table leaked through a UNION or a widened condition.
    EXPECT_EQ(r.body.find("Acme"), std::string::npos) << c.target << ": " << r.body;
    // Checked after each request and not only at the end, so a failure names the target that
    // caused it.
    EXPECT_EQ(Count("Company"), companies) << c.target;
  }
  // Confirms that the two Acme rows exist, without which the search for "Acme" above could never
  // have found anything.
  EXPECT_EQ(Count("Company WHERE CompanyName LIKE 'Acme%'"), 2);
}

}  // namespace
}  // namespace vlqz::testing
