// The /api_v2/ resource routes over HTTPS against one service process on a
// fresh demo data folder, with a few stored queries of the tests' own.
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host/settings/settings.h"
#include "platform/http/name_value_list.h"
#include "tests/demo_service.h"
#include "tests/https_client.h"
#include "tests/process.h"

namespace vlqz::testing {
namespace {

const Headers kLogin = DemoHeaders(kDemoAliasLogin);

// The "Companies" template's columns: ID (INTEGER, 4), CompanyName
// (VARCHAR(60), 61), MainTelephone (VARCHAR(30), 31), EmailAddress
// (VARCHAR(100), 101), each with its name's length, plus 7.
const std::string kCompaniesRecordSize = std::to_string(7 + (4 + 2) + (61 + 11) + (31 + 13) + (101 + 12));

std::string Enc(const std::string& text) { return PercentEncode(text); }

bool HasHeader(const HttpsReply& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (EqualsIgnoreCase(n, name)) return true;
  return false;
}

// The "ID" values of a row array, in order.
std::vector<int> Ids(const std::string& body) {
  std::vector<int> ids;
  std::regex id(R"re("ID":(\d+))re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoi((*it)[1]));
  return ids;
}

class ApiV2Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = new DemoService;
    port_ = demo_->port();
    ASSERT_TRUE(demo_->Init());
    // 35 rows in a fixed order, the columns of the "Companies" template.
    Sql("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL, Callback) VALUES "
        "(60, 'First 35 companies', 1, '{C0FFEE00-0000-4000-8000-000000000060}', "
        "'SELECT CompanyCounter AS ID, CompanyName, MainTelephone, EmailAddress FROM Company "
        "WHERE CompanyCounter <= 35 ORDER BY CompanyCounter', NULL)");
    // A script the analyzer leaves to the header, whose line has blanks
    // around its "=".
    Sql("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL, Callback) VALUES "
        "(61, 'Item by header', 1, '{C0FFEE00-0000-4000-8000-000000000061}', "
        "'/*\n<Params>\nID = ftInteger\n</Params>\n*/\nSELECT 1 AS One FROM Item WHERE 1 = 0;\n"
        "SELECT Itemref AS ID, Barcode FROM Item WHERE Itemref = :ID', NULL)");
    // The log test reads the steps of a request and its answer: debug entries.
    settings::Settings::InFolder(demo_->path()).file().WriteString("Diagnostics", "LogLevel", "debug");
    ASSERT_TRUE(demo_->Start());
  }

  static void TearDownTestSuite() { delete demo_; }

  // Runs SQL with the service login; returns what vlqzctl printed.
  static std::string Sql(const std::string& sql) { return demo_->Sql(sql); }
  static int Count(const std::string& from) { return demo_->Count(from); }

  static HttpsReply Call(const std::string& method, const std::string& target, const std::string& form = "") {
    Headers h = kLogin;
    if (!form.empty()) h.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return Https(port_, method, target, h, form);
  }

  static inline DemoService* demo_ = nullptr;
  static inline unsigned short port_ = 0;
};

TEST_F(ApiV2Test, PagesOfA35RowResultMeetExactly) {
  std::vector<int> seen;
  const std::size_t sizes[] = {10, 10, 10, 5};
  for (int page = 1; page <= 4; ++page) {
    auto r = Call("GET", "/api_v2/companies?qbe_id=60&PageNo=" + std::to_string(page) + "&PageSize=10");
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<int> ids = Ids(r.body);
    EXPECT_EQ(ids.size(), sizes[page - 1]) << "page " << page;
    seen.insert(seen.end(), ids.begin(), ids.end());
    EXPECT_EQ(r.Header("Record_count"), "35");
    EXPECT_EQ(r.Header("Record_size"), kCompaniesRecordSize);
    // Days since the request began: a general float, exponent form when tiny.
    std::string duration = r.Header("Remote_duration");
    EXPECT_TRUE(std::regex_match(duration, std::regex(R"(\d(\.\d+)?E-\d+|0\.\d+)"))) << duration;
    EXPECT_LT(std::stod(duration), 0.01);
  }
  std::vector<int> expected;
  for (int id = 1; id <= 35; ++id) expected.push_back(id);
  EXPECT_EQ(seen, expected);  // every row once, in order

  EXPECT_TRUE(Call("GET", "/api_v2/companies?qbe_id=60&PageNo=5&PageSize=10").body == "[{}]");
  struct Case {
    std::string query;
    std::vector<int> ids;
  } edges[] = {
      {"PageNo=0&PageSize=3", {1, 2, 3}},  // below 1: the first page
      {"PageNo=-4&PageSize=3", {1, 2, 3}},
      {"PageNo=3&PageSize=0", {3}},           // below 1: one row a page
      {"pageno=2&pagesize=4", {5, 6, 7, 8}},  // names ignore case
      {"PageNo=2", {}},                       // both needed: every row
  };
  for (const auto& c : edges) {
    auto r = Call("GET", "/api_v2/companies?qbe_id=60&" + c.query);
    std::vector<int> ids = Ids(r.body);
    if (c.ids.empty())
      EXPECT_EQ(ids.size(), 35u) << c.query;
    else
      EXPECT_EQ(ids, c.ids) << c.query;
    EXPECT_EQ(r.Header("Record_count"), "35") << c.query;
  }
}

TEST_F(ApiV2Test, TemplatePageCountsEveryRow) {
  auto r = Call("GET", "/API_V2/Companies?PageNo=2&PageSize=10");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<int> expected;
  for (int id = 11; id <= 20; ++id) expected.push_back(id);
  EXPECT_EQ(Ids(r.body), expected);
  EXPECT_EQ(r.Header("Record_count"), std::to_string(Count("Company")));
  EXPECT_EQ(r.Header("Record_size"), kCompaniesRecordSize);
}

TEST_F(ApiV2Test, FilterAppliesTheLastLineOrNothing) {
  const int companies = Count("Company");
  struct Case {
    std::string filter;
    int rows;  // -1: every company
  } cases[] = {
      {"CompanyName=Like(Acme%)", Count("Company WHERE CompanyName LIKE 'Acme%'")},
      {"CompanyName=Like(O'Neill%)", 1},  // the quote is matched literally
      {"companyname=like(%Events & Stag_ng)", 1},
      {"CompanyCounter=Not_Equal(7)", companies - 1},
      {"CompanyCounter=Not_Equal(-7)", -1},
      {"CompanyName=Not_Equal('O''Neill Plant Hire')", companies - 1},
      {"ID=Not_Equal(7)", -1},  // an alias: the source column name is needed
      {"CompanyName=Like(A%)\r\nMainTelephone=Like(01423%)", Count("Company WHERE MainTelephone LIKE '01423%'")},
      {"CompanyName=Like(Acme%)\nno filter here", Count("Company WHERE CompanyName LIKE 'Acme%'")},
      {"CompanyName=Like(Acme%)\nCompanyName=Like", -1},  // the last line has no value
      {"CompanyName=Equal(Acme)", -1},
      {"Nope=Like(A%)", -1},
      {"EmailAddress=Not_Equal(x)", -1},
  };
  for (const auto& c : cases) {
    const int rows = c.rows < 0 ? companies : c.rows;
    auto r = Call("GET", "/api_v2/companies?Filter=" + Enc(c.filter));
    EXPECT_EQ(r.status, 200) << c.filter << ": " << r.body;
    if (rows == 0) {
      EXPECT_EQ(r.body, "[{}]") << c.filter;
      continue;
    }
    EXPECT_EQ(Ids(r.body).size(), static_cast<std::size_t>(rows)) << c.filter;
    EXPECT_EQ(r.Header("Record_count"), std::to_string(rows)) << c.filter;
  }
  EXPECT_EQ(Count("Company"), companies);
  EXPECT_NE(
      Call("GET", "/api_v2/companies?Filter=" + Enc("CompanyName=Like(O'Neill%)")).body.find("O'Neill Plant Hire"),
      std::string::npos);

  // Filtered, counted, then paged.
  auto paged = Call("GET", "/api_v2/companies?PageNo=1&PageSize=3&Filter=" + Enc("CompanyCounter=Not_Equal(1)"));
  EXPECT_EQ(Ids(paged.body), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(paged.Header("Record_count"), std::to_string(companies - 1));
}

TEST_F(ApiV2Test, PutAndPostRunEveryTemplateAndReturnItsRows) {
  struct Case {
    std::string method, target;
    std::string table;  // rows counted before and after
    int added;
    std::string in_body;  // the changed row as returned
    std::string check;    // a WHERE clause the changed row meets afterwards
  } cases[] = {
      {"PUT", "/api_v2/items?ID=5&Barcode=E2E-PUT-5", "Item", 0, R"("Barcode":"E2E-PUT-5")",
       "Item WHERE Itemref = 5 AND Barcode = 'E2E-PUT-5'"},
      {"PUT", "/api_v2/mobiledevice?DeviceID=demo-phone-1&NotificationToken=tok-e2e", "MobileDevices", 0,
       R"("NotificationToken":"tok-e2e")",
       "MobileDevices WHERE DeviceID = 'demo-phone-1' AND NotificationToken = 'tok-e2e'"},
      {"PUT", "/api_v2/company?ID=10&CompanyName=" + Enc("Renamed & Sons") + "&Town=York", "Company", 0,
       R"("CompanyName":"Renamed & Sons")", "Company WHERE CompanyCounter = 10 AND Town = 'York'"},
      {"PUT", "/api_v2/person?ID=10&SURNAME=Putman&FORENAME=Pat", "Name2", 0, R"("SURNAME":"Putman")",
       "Name2 WHERE NameCounter = 10 AND FORENAME = 'Pat'"},
      {"POST", "/api_v2/items?Barcode=E2E-NEW-1", "Item", 1, R"("Barcode":"E2E-NEW-1")",
       "Item WHERE Barcode = 'E2E-NEW-1'"},
      {"POST", "/api_v2/mobiledevice?DeviceID=e2e-device&NotificationToken=tok-new&UserID=2", "MobileDevices", 1,
       R"("DeviceID":"e2e-device")", "MobileDevices WHERE DeviceID = 'e2e-device' AND xUserID = 2"},
      {"POST", "/api_v2/company", "Company", 1, R"("CompanyName":"New")", "Company WHERE CompanyName = 'New'"},
      {"POST", "/api_v2/person", "Name2", 1, R"("FORENAME":"New")", "Name2 WHERE FORENAME = 'New'"},
  };
  for (const auto& c : cases) {
    const int before = Count(c.table);
    auto r = Call(c.method, c.target);
    EXPECT_EQ(r.status, 200) << c.target << ": " << r.body;
    EXPECT_NE(r.body.find(c.in_body), std::string::npos) << c.target << ": " << r.body;
    EXPECT_EQ(r.Header("Record_count"), "0") << c.target;
    EXPECT_FALSE(r.Header("Record_size").empty()) << c.target;
    EXPECT_EQ(Count(c.table), before + c.added) << c.target;
    EXPECT_EQ(Count(c.check), 1) << c.target;
  }
  // A filter on a script changes nothing: the update runs once, unfiltered.
  auto filtered = Call("PUT", "/api_v2/items?ID=6&Barcode=E2E-PUT-6&Filter=" + Enc("Itemref=Not_Equal(6)"));
  EXPECT_NE(filtered.body.find(R"("Barcode":"E2E-PUT-6")"), std::string::npos) << filtered.body;
}

TEST_F(ApiV2Test, RequestValuesChooseTheQueryAndItsParameters) {
  // "qbe_id" runs that stored query instead of the template.
  auto item = Call("GET", "/api_v2/item");
  EXPECT_NE(item.body.find(R"("Barcode":"VQ00123")"), std::string::npos) << item.body;
  auto stored = Call("GET", "/api_v2/item?qbe_id=1&Barcode=VQ00124");
  EXPECT_NE(stored.body.find(R"("Barcode":"VQ00124")"), std::string::npos) << stored.body;
  EXPECT_EQ(stored.body.find("VQ00123"), std::string::npos) << stored.body;

  // The form field "Parameters" adds lines after the URL query's.
  auto form = Call("GET", "/api_v2/mobiledevice", "Parameters=" + Enc("DeviceID=demo-tablet-1\r\nOther=1"));
  EXPECT_NE(form.body.find(R"("DeviceID":"demo-tablet-1")"), std::string::npos) << form.body;
  auto both =
      Call("GET", "/api_v2/mobiledevice?DeviceID=yard-scanner-7", "Parameters=" + Enc("DeviceID=demo-tablet-1"));
  EXPECT_NE(both.body.find(R"("DeviceID":"yard-scanner-7")"), std::string::npos) << both.body;
  EXPECT_EQ(both.body.find("demo-tablet-1"), std::string::npos) << both.body;
  auto stored_by_form = Call("GET", "/api_v2/item", "Parameters=" + Enc("qbe_id=1\nBarcode=VQ00125"));
  EXPECT_NE(stored_by_form.body.find(R"("Barcode":"VQ00125")"), std::string::npos) << stored_by_form.body;
}

TEST_F(ApiV2Test, EmptyResultsCarryNoRecordHeaders) {
  for (const char* target :
       {"/api_v2/mobiledevice?DeviceID=none", "/api_v2/companies?qbe_id=60&PageNo=9&PageSize=10"}) {
    auto r = Call("GET", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "[{}]") << target;
    for (const char* h : {"Record_count", "Record_size", "Remote_duration", "Error_Message"})
      EXPECT_FALSE(HasHeader(r, h)) << target << " " << h;
  }
  // No template for the method and no "qbe_id": nothing runs.
  auto none = Call("DELETE", "/api_v2/items");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");
}

TEST_F(ApiV2Test, FailuresAre422WithTheErrorArrayAndFourHeaders) {
  struct Case {
    std::string target;
    std::string message;  // empty: the database's own
  } cases[] = {
      {"/api_v2/companies?PageNo=x&PageSize=10", "'x' is not a valid integer value"},
      {"/api_v2/companies?PageNo=1&PageSize=1.5", "'1.5' is not a valid integer value"},
      {"/api_v2/item?qbe_id=abc", "'abc' is not a valid integer value"},
      {"/api_v2/companycontacts?CompanyID=" + Enc("1 OR 1=1"), "'1 OR 1=1' is not a valid integer value"},
      {"/api_v2/item?qbe_id=999", ""},  // no such stored query: empty SQL text
  };
  for (const auto& c : cases) {
    auto r = Call("GET", c.target);
    EXPECT_EQ(r.status, 422) << c.target << ": " << r.body;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.body, m, std::regex(R"re(\[\{"id": "-?\d+", "error_message": "(.+)"\}\])re")))
        << r.body;
    EXPECT_EQ(http::UrlDecode(r.Header("Error_Message")), m[1].str()) << c.target;
    if (!c.message.empty()) {
      EXPECT_EQ(m[1].str(), c.message);
    }
    for (const char* h : {"Record_count", "Record_size", "Remote_duration"}) EXPECT_EQ(r.Header(h), "-1") << h;
  }
  auto r = Call("GET", "/api_v2/companycontacts?CompanyID=" + Enc("1 OR 1=1"));
  EXPECT_EQ(r.Header("Error_Message"), "'1+OR+1%3D1'+is+not+a+valid+integer+value");

  // Session failures are not the pipeline's: the server answers 500.
  auto denied = Https(port_, "GET", "/api_v2/companies", {{"alias", "Demo"}, {"port", "0"}});
  EXPECT_EQ(denied.status, 500);
  EXPECT_EQ(denied.body, "Remote Access Denied");
}

// A header line with blanks around "=" names "ID " on this route, so the
// parameter stays untyped and unbound; the stored-query route types it.
TEST_F(ApiV2Test, HeaderLineWithBlanksLeavesTheParameterUntyped) {
  auto v1 = Call("GET", "/api_v1/GetQBEresults?qbe_id=61&ID=123");
  EXPECT_EQ(v1.body, R"([{"ID":123,"Barcode":"VQ00123"}])");
  auto v2 = Call("GET", "/api_v2/item?qbe_id=61&ID=123");
  EXPECT_EQ(v2.status, 200);
  EXPECT_EQ(v2.body, "[{}]");
}

TEST_F(ApiV2Test, LogShowsTheAnswerTheStatusAndCountingFailuresWithoutSecrets) {
  Call("GET", "/api_v2/item?qbe_id=61&ID=123");  // a script: counting fails, the run goes on
  Call("GET", "/api_v2/mobiledevice?DeviceID=log-probe");
  std::string log;
  // Text log output is flushed about once a second.
  auto complete = [&] {
    // The first mention: the access line, written last, names the path too.
    auto at = log.find("log-probe");
    return at != std::string::npos && log.find("Reposnse.status", at) != std::string::npos;
  };
  for (int i = 0; i < 50 && !complete(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = demo_->service()->Stderr();
  }
  EXPECT_NE(log.find("Error counting records"), std::string::npos) << log;
  EXPECT_NE(log.find("Response.Content: [{}]"), std::string::npos) << log;
  EXPECT_NE(log.find("Reposnse.status: 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("demo-password"), std::string::npos);
}

// The demo on the engine the test names, for the request values that must
// never become SQL.
class ApiV2InjectionTest : public ::testing::TestWithParam<DemoEngine> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(demo_.Init());
    ASSERT_TRUE(demo_.Start());
  }

  DemoService demo_{DemoOptions{GetParam(), ""}};
};

INSTANTIATE_TEST_SUITE_P(Engines, ApiV2InjectionTest, ::testing::Values(DemoEngine::kEmbedded, DemoEngine::kPostgres),
                         [](const auto& info) { return EngineName(info.param); });

// Filter and parameter values that try to add SQL: refused (no filter, every
// row), bound as a plain value, or refused as no number; the table stays.
TEST_P(ApiV2InjectionTest, ValuesThatTryToAddSqlChangeNoSql) {
  const int companies = demo_.Count("Company");
  const Headers login = demo_.With(kDemoAliasLogin);
  struct Case {
    std::string filter;
    int rows;  // -1: every company
  } cases[] = {
      {"CompanyCounter=Not_Equal(1 OR 1=1)", -1},
      {"CompanyCounter=Not_Equal(0; DELETE FROM Company)", -1},
      {"CompanyCounter=Not_Equal(0 UNION SELECT 1,2,3,4)", -1},
      {"CompanyName=Not_Equal('x' OR 'a'='a')", -1},
      {"CompanyName=Not_Equal('x'); DROP TABLE Company; --", -1},
      {"CompanyName=Like(x' OR '1'='1)", 0},
  };
  for (const auto& c : cases) {
    auto r = Https(demo_.port(), "GET", "/api_v2/companies?Filter=" + Enc(c.filter), login);
    EXPECT_EQ(r.status, 200) << c.filter << ": " << r.body;
    if (c.rows == 0) {
      EXPECT_EQ(r.body, "[{}]") << c.filter;
    } else {
      EXPECT_EQ(Ids(r.body).size(), static_cast<std::size_t>(companies)) << c.filter;
      EXPECT_EQ(r.Header("Record_count"), std::to_string(companies)) << c.filter;
    }
  }
  auto r = Https(demo_.port(), "GET", "/api_v2/companycontacts?CompanyID=" + Enc("1 OR 1=1"), login);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Header("Error_Message"), "'1+OR+1%3D1'+is+not+a+valid+integer+value");
  EXPECT_EQ(demo_.Count("Company"), companies);
}

}  // namespace
}  // namespace vlqz::testing
