// The same demo served twice, once on the embedded engine and once on
// PostgreSQL (a fresh database on the test server, both under one alias),
// and every route asked the same questions on both in the same order: the
// answers must be the same bytes, status and headers. Only what is per run
// is masked: the error id (taken from the clock), "Remote_duration" and
// "Date". Writes run on both in the same order, so their generated keys
// match and are compared too (until an insert fails: see Cases()). The rows
// of SQL that orders none are compared as a set.
//
// Where the engines legitimately answer differently (the route's message is
// the engine's own, and the few cases the README lists), the case names
// each engine's answer explicitly.
#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "host/settings/engine_settings.h"
#include "host/settings/settings.h"
#include "tests/demo_service.h"
#include "tests/https_client.h"

namespace vlqz::testing {
namespace {

std::string Enc(const std::string& text) { return PercentEncode(text); }

// The error array with its id masked.
std::string MaskErrorId(const std::string& body) {
  static const std::regex id(R"re(\{"id": "-?\d+", "error_message": )re");
  return std::regex_replace(body, id, R"({"id": "#", "error_message": )");
}

// The headers as compared: in order, names as sent, per-run values masked.
// Content-Length follows the body, whose error id may have another length.
std::vector<std::pair<std::string, std::string>> ComparableHeaders(const HttpsReply& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : r.headers) {
    if (EqualsIgnoreCase(name, "Date") || EqualsIgnoreCase(name, "Content-Length")) continue;
    if (EqualsIgnoreCase(name, "Remote_duration") && value != "-1") {
      out.emplace_back(name, "#");
      continue;
    }
    // A new id per request: compared by its form, 16 hex digits.
    if (EqualsIgnoreCase(name, "X-Request-Id") && value.size() == 16 &&
        value.find_first_not_of("0123456789abcdef") == std::string::npos) {
      out.emplace_back(name, "#");
      continue;
    }
    out.emplace_back(name, value);
  }
  return out;
}

// A row array's rows sorted, for SQL that orders none.
std::string SortedRows(const std::string& body) {
  if (body.size() < 4 || body.rfind("[{", 0) != 0) return body;
  std::vector<std::string> rows;
  std::size_t start = 1;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 1; i + 1 < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (depth == 0 && c == ',') {
      rows.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  rows.push_back(body.substr(start, body.size() - 1 - start));
  std::sort(rows.begin(), rows.end());
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
  return out + "]";
}

std::string Show(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text;
  for (const auto& [n, v] : headers) text += n + ": " + v + "\n";
  return text;
}

// `text` as the error array escapes it.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '/') out += '\\';
    out += c;
  }
  return out;
}

// The error array's message as sent (escaped), empty when the body is none.
std::string ErrorMessage(const std::string& body) {
  static const std::regex form(R"re(\[\{"id": "-?\d+", "error_message": "(.*)"\}\])re");
  std::smatch m;
  return std::regex_match(body, m, form) ? m[1].str() : std::string();
}

enum class Login { kNone, kAlias, kServer, kApiKey };

const Headers& LoginHeaders(Login login) {
  static const Headers none;
  switch (login) {
    case Login::kAlias: return kDemoAliasLogin;
    case Login::kServer: return kDemoServerLogin;
    case Login::kApiKey: return kDemoApiKeyLogin;
    case Login::kNone: break;
  }
  return none;
}

// What one engine answers where the engines legitimately differ.
struct EngineAnswer {
  int status;
  std::string error_message;  // the error array's message (status 422)
  std::string contains;       // else: a part of the body
};

struct Case {
  Case(std::string method, std::string target, Login login = Login::kAlias, std::string body = "", int status = 200,
       std::string contains = "", Headers extra = {})
      : method(std::move(method)),
        target(std::move(target)),
        login(login),
        body(std::move(body)),
        status(status),
        contains(std::move(contains)),
        extra(std::move(extra)) {}

  std::string method;
  std::string target;
  Login login;
  std::string body;
  int status;
  // A part of the body both engines answer (a check that the answer is a
  // real one, not the same failure on both).
  std::string contains;
  // Headers after the login's (e.g. a wrong password).
  Headers extra;
  // Set where the engine's own text is the answer and differs.
  std::optional<EngineAnswer> embedded, postgres;
  // The SQL orders no rows: each engine returns them in an order of its
  // own, so the rows are compared as a set.
  bool unordered = false;
};

const std::string kMasterKey = "{0B5E0000-0000-4000-8000-000000000006}";
const std::string kDetailKey = "{0B5E0000-0000-4000-8000-000000000007}";

// A case whose answer differs by engine: each engine's answer in full.
Case Differs(std::string method, std::string target, Login login, std::string body, EngineAnswer embedded,
             EngineAnswer postgres) {
  Case c(std::move(method), std::move(target), login, std::move(body));
  c.embedded = std::move(embedded);
  c.postgres = std::move(postgres);
  return c;
}

// `c` with its rows compared in any order.
Case Unordered(Case c) {
  c.unordered = true;
  return c;
}

// In order: reads, then every write, then reads of what the writes changed,
// then the calls that fail inside an insert. PostgreSQL draws a key from a
// sequence even for an insert that fails or is rolled back, so the keys of
// later inserts run ahead of the embedded engine's from there on: the last
// case shows that explicitly.
std::vector<Case> Cases() {
  const std::string master_detail = "/api_v1/PostMasterDetail?master_id=" + kMasterKey + "&detail_id=" + kDetailKey;
  std::vector<Case> cases = {
      // Pages and diagnostics that open no session.
      {"GET", "/", Login::kNone, "", 200, "<html"},
      {"GET", "/api_v1/GetHeaders", Login::kAlias, "", 200, ""},
      {"GET", "/api_v1/422", Login::kNone, "", 422, "An error message"},

      // The connection test, every login kind and its refusals.
      {"GET", "/api_v1/TestConnection", Login::kServer, "", 200, "Connected OK"},
      {"GET", "/api_v1/TestConnection", Login::kAlias, "", 200, "Connected OK"},
      {"GET", "/api_v1/TestConnection", Login::kApiKey, "", 200, "Connected OK"},
      {"GET",
       "/api_v1/TestConnection",
       Login::kNone,
       "",
       200,
       "Connected OK",
       {kDemoServerLogin[1], kDemoServerLogin[2]}},
      {"GET",
       "/api_v1/TestConnection",
       Login::kNone,
       "",
       401,
       "Unable to authenticate user",
       {{"target", "alias"}, {"username", "demo"}, {"password", "wrong"}}},
      {"GET",
       "/api_v1/TestConnection",
       Login::kNone,
       "",
       401,
       "Unable to authenticate APIKey",
       {{"target", "apikey"}, {"apikey", "{00000000-0000-0000-0000-0000000000FF}"}}},
      {"GET",
       "/api_v1/TestConnection",
       Login::kNone,
       "",
       401,
       "is not a valid GUID value",
       {{"target", "apikey"}, {"apikey", "nope"}}},

      // The catalogue.
      {"GET", "/api_v1/GetOutputQBEs?query_type=1", Login::kApiKey, "", 200, R"("description":"Item by barcode")"},
      {"GET", "/api_v1/GetOutputQBEs?query_type=2", Login::kApiKey, "", 200, R"("description":"Book out item")"},
      {"GET", "/api_v1/GetOutputQBEs?query_type=3", Login::kServer, "", 200, R"("description":"New booking")"},
      {"GET", "/api_v1/GetOutputQBEs?query_type=4", Login::kAlias, "", 200, R"("description":"Bookings with lines")"},
      {"GET", "/api_v1/GetOutputQBEs?query_type=77", Login::kAlias, "", 200, "No Data"},
      {"GET", "/api_v1/GetOutputQBEs?query_type=x", Login::kAlias, "", 422, "'x' is not a valid integer value"},
      {"GET", "/api_v1/GetOutputQBEs?query_type=3", Login::kNone, "", 422, "Remote Access Denied"},

      // Every demo stored query that reads.
      {"GET", "/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123", Login::kAlias, "", 200, R"("Barcode":"VQ00123")"},
      {"GET", "/api_v1/GetSearchResults?qbe_id=1&Barcode=VQ00124", Login::kServer, "", 200, R"("Barcode":"VQ00124")"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=1&Barcode=NONE", Login::kAlias, "", 200, "[{}]"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=2&Type=101", Login::kApiKey, "", 200, R"("PurchaseDate":")"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=3", Login::kAlias, "", 200, R"("Town":")"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=5", Login::kAlias, "", 200, R"("detail":[{)"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=8", Login::kAlias, "", 200, R"("RecordID":123)"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=9&CompanyID=1", Login::kAlias, "", 200, R"("Fullname":")"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=10&FromDate=2024-01-01", Login::kAlias, "", 200, R"("StartDate":")"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=11", Login::kAlias, "", 200, R"("HoursRun":)"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=2&Type=x", Login::kAlias, "", 422, "'x' is not a valid integer value"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=10&FromDate=tomorrow", Login::kAlias, "", 422,
       "'tomorrow' is not a valid ISO 8601 date"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=abc", Login::kAlias, "", 422, "'abc' is not a valid integer value"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=999", Login::kAlias, "", 422, "error_message"},
      {"GET", "/api_v1/GetQBEresults", Login::kAlias, "", 200, ""},
      {"GET",
       "/api_v1/GetQBEresults?qbe_id=1",
       Login::kAlias,
       "",
       500,
       "Unable to authenticate user",
       {{"password", "wrong"}}},
      {"GET", "/api_v1/GetParameters?qbe_id=999", Login::kAlias, "", 200, "[{}]"},

      // Every GET template: plain, paged, filtered, and a stored query
      // instead of the template.
      {"GET", "/api_v2/item", Login::kAlias, "", 200, R"("Barcode":"VQ00123")"},
      {"GET", "/api_v2/item?PageNo=1&PageSize=5&Filter=" + Enc("Barcode=Like(vq00123)"), Login::kAlias, "", 200,
       R"("Barcode":"VQ00123")"},
      {"GET", "/api_v2/item?Filter=" + Enc("Description=Not_Equal('x')"), Login::kAlias, "", 200,
       R"("Barcode":"VQ00123")"},
      {"GET", "/api_v2/items", Login::kAlias, "", 200, R"("ID":1,)"},
      {"GET", "/api_v2/items?PageNo=3&PageSize=7", Login::kAlias, "", 200, R"("ID":15,)"},
      {"GET", "/api_v2/items?Filter=" + Enc("Barcode=Like(VQ001%)"), Login::kAlias, "", 200, R"("ID":100,)"},
      {"GET", "/api_v2/items?Filter=" + Enc("Itemref=Not_Equal(5)") + "&PageNo=1&PageSize=6", Login::kAlias, "", 200,
       R"("ID":6,)"},
      {"GET", "/api_v2/mastercategories", Login::kAlias, "", 200, R"("SortOrder":)"},
      {"GET", "/api_v2/mastercategories?PageNo=2&PageSize=2", Login::kAlias, "", 200, R"("ID":)"},
      {"GET", "/api_v2/mastercategories?Filter=" + Enc("McDescription=Like(%a%)"), Login::kAlias, "", 200,
       R"("Description":")"},
      {"GET", "/api_v2/mobiledevice?DeviceID=demo-phone-1", Login::kAlias, "", 200, R"("DeviceID":"demo-phone-1")"},
      {"GET", "/api_v2/mobiledevice?DeviceID=none", Login::kAlias, "", 200, "[{}]"},
      {"GET", "/api_v2/mobiledevice?DeviceID=demo-phone-1&Filter=" + Enc("NotificationToken=Like(%)"), Login::kAlias,
       "", 200, R"("DeviceID":"demo-phone-1")"},
      {"GET", "/api_v2/mobiledevice?DeviceID=demo-phone-1&PageNo=1&PageSize=1", Login::kAlias, "", 200,
       R"("DeviceID":"demo-phone-1")"},
      {"GET", "/api_v2/companies", Login::kAlias, "", 200, R"("CompanyName":")"},
      {"GET", "/api_v2/companies?PageNo=2&PageSize=10", Login::kAlias, "", 200, R"("ID":11,)"},
      {"GET", "/api_v2/companies?PageNo=0&PageSize=3", Login::kAlias, "", 200, R"("ID":1,)"},
      {"GET", "/api_v2/companies?PageNo=9&PageSize=10", Login::kAlias, "", 200, "[{}]"},
      {"GET", "/api_v2/companies?Filter=" + Enc("CompanyName=Like(Acme%)"), Login::kAlias, "", 200, "Acme"},
      {"GET", "/api_v2/companies?Filter=" + Enc("CompanyName=Like(O'Neill%)"), Login::kAlias, "", 200,
       "O'Neill Plant Hire"},
      {"GET", "/api_v2/companies?Filter=" + Enc("companyname=like(%Events & Stag_ng)"), Login::kAlias, "", 200,
       "Events"},
      {"GET", "/api_v2/companies?PageNo=1&PageSize=3&Filter=" + Enc("CompanyCounter=Not_Equal(1)"), Login::kAlias, "",
       200, R"("ID":2,)"},
      {"GET", "/api_v2/companies?Filter=" + Enc("CompanyName=Not_Equal('O''Neill Plant Hire')"), Login::kAlias, "", 200,
       R"("ID":1,)"},
      {"GET", "/api_v2/companies?Filter=" + Enc("CompanyName=Like(x' OR '1'='1)"), Login::kAlias, "", 200, "[{}]"},
      {"GET", "/api_v2/companies?Filter=" + Enc("Nope=Like(A%)"), Login::kAlias, "", 200, R"("ID":1,)"},
      {"GET", "/api_v2/companies?qbe_id=3&PageNo=2&PageSize=5", Login::kAlias, "", 200, R"("ID":6,)"},
      Unordered({"GET", "/api_v2/companycontacts?CompanyID=1", Login::kAlias, "", 200, R"("Fullname":")"}),
      {"GET", "/api_v2/companycontacts?CompanyID=1&PageNo=1&PageSize=1&Filter=" + Enc("Fullname=Like(Liam%)"),
       Login::kAlias, "", 200, R"("Fullname":"Liam Khan")"},
      {"GET", "/api_v2/companycontacts?CompanyID=" + Enc("1 OR 1=1"), Login::kAlias, "", 422,
       "'1 OR 1=1' is not a valid integer value"},
      {"GET", "/api_v2/people", Login::kAlias, "", 200, R"("EMAIL":")"},
      {"GET", "/api_v2/people?PageNo=2&PageSize=3&Filter=" + Enc("Fullname=Like(Nobody)"), Login::kAlias, "", 200,
       "[{}]"},
      {"GET", "/api_v2/company?CompanyID=1", Login::kAlias, "", 200, R"("ID":1,)"},
      {"GET", "/api_v2/company?CompanyID=2&Filter=" + Enc("Town=Not_Equal(x)"), Login::kAlias, "", 200, R"("ID":2,)"},
      {"GET", "/api_v2/company?CompanyID=3&PageNo=1&PageSize=2", Login::kAlias, "", 200, R"("ID":3,)"},
      {"GET", "/api_v2/person?ID=3", Login::kAlias, "", 200, R"("ID":3,)"},
      {"GET", "/api_v2/person?ID=3&Filter=" + Enc("SURNAME=Not_Equal('x')"), Login::kAlias, "", 200, R"("ID":3,)"},
      {"GET", "/api_v2/person?ID=3&PageNo=1&PageSize=1", Login::kAlias, "", 200, R"("ID":3,)"},
      {"GET", "/api_v2/item?qbe_id=1&Barcode=VQ00125", Login::kAlias, "", 200, R"("Barcode":"VQ00125")"},
      {"GET", "/api_v2/companies?PageNo=x&PageSize=10", Login::kAlias, "", 422, "'x' is not a valid integer value"},
      {"GET", "/api_v2/item?qbe_id=999", Login::kAlias, "", 422, "error_message"},
      {"DELETE", "/api_v2/items", Login::kAlias, "", 200, ""},

      // Writes: every PUT and POST template, the stored queries that write,
      // then what they changed.
      {"PUT", "/api_v2/items?ID=5&Barcode=PARITY-5", Login::kAlias, "", 200, R"("Barcode":"PARITY-5")"},
      {"PUT", "/api_v2/mobiledevice?DeviceID=demo-phone-1&NotificationToken=tok-parity", Login::kAlias, "", 200,
       R"("NotificationToken":"tok-parity")"},
      {"PUT", "/api_v2/company?ID=10&CompanyName=" + Enc("Renamed & Sons") + "&Town=York", Login::kAlias, "", 200,
       R"("CompanyName":"Renamed & Sons")"},
      {"PUT", "/api_v2/person?ID=10&SURNAME=Putman&FORENAME=Pat", Login::kAlias, "", 200, R"("SURNAME":"Putman")"},
      {"POST", "/api_v2/items?Barcode=PARITY-NEW-1", Login::kAlias, "", 200,
       R"("ID":301,"Itemref":301,"Barcode":"PARITY-NEW-1")"},
      {"POST", "/api_v2/items?Barcode=PARITY-NEW-2", Login::kAlias, "", 200,
       R"("ID":302,"Itemref":302,"Barcode":"PARITY-NEW-2")"},
      {"POST", "/api_v2/mobiledevice?DeviceID=parity-device&NotificationToken=tok-new&UserID=2", Login::kAlias, "", 200,
       R"("DeviceID":"parity-device")"},
      {"POST", "/api_v2/company", Login::kAlias, "", 200, R"("CompanyName":"New")"},
      {"POST", "/api_v2/person", Login::kAlias, "", 200, R"("FORENAME":"New")"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=4&ItemRef=7", Login::kServer, "", 200, R"("Available":false)"},
      {"POST", "/api_v1/PostData?qbe_id=4&ItemRef=8", Login::kServer, "", 200, R"("RecordID":8)"},
      {"POST", master_detail, Login::kServer,
       R"({"BookingRef":"PARITY-1","Company":3,"StartDate":"2025-03-01","EndDate":"2025-03-04","Notes":"n",)"
       R"("details":[{"Itemref":5,"Qty":1,"Rate":"2.5"},{"Itemref":6,"Qty":2,"Rate":"3"}]})",
       200, R"("Itemref":6,"Qty":2)"},
      {"POST", master_detail, Login::kServer, "not json", 422, "The request body is not a JSON object"},
      {"GET", "/api_v2/items?PageNo=2&PageSize=1&Filter=" + Enc("Barcode=Like(PARITY%)"), Login::kAlias, "", 200,
       "PARITY-NEW-1"},
      {"GET", "/api_v2/mobiledevice?DeviceID=parity-device", Login::kAlias, "", 200, "tok-new"},
      {"GET", "/api_v2/companies?Filter=" + Enc("CompanyName=Like(New)"), Login::kAlias, "", 200, "New"},
      {"GET", "/api_v2/person?ID=10", Login::kAlias, "", 200, "Putman"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=2&Type=110", Login::kApiKey, "", 200, R"("ID":)"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=5", Login::kAlias, "", 200, "PARITY-1"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=10&FromDate=2025-01-01", Login::kAlias, "", 200, "PARITY-1"},
  };

  // Every demo stored query's metadata, parameters and field structure.
  // The metadata of a stored insert runs it: "New booking" adds a row of
  // NULLs on both engines; "New booking line" fails on its NOT NULL column,
  // in each engine's words.
  for (int qbe = 1; qbe <= 11; ++qbe) {
    const std::string id = std::to_string(qbe);
    if (qbe == 7) {
      for (const char* route : {"/api_v1/GetMetaData?qbe_id=7", "/api_v1/GetFieldData?qbe_id=7"}) {
        cases.push_back(Differs(
            "GET", route, Login::kAlias, "", {422, "NOT NULL constraint failed: BookingLine.BookingID", ""},
            {422, "null value in column \"BookingID\" of relation \"BookingLine\" violates not-null constraint", ""}));
      }
    } else {
      cases.push_back({"GET", "/api_v1/GetMetaData?qbe_id=" + id, Login::kAlias, "", 200, "[{\""});
      cases.push_back({"GET", "/api_v1/GetFieldData?qbe_id=" + id, Login::kAlias, "", 200, "[{\""});
    }
    cases.push_back({"GET", "/api_v1/GetParameters?qbe_id=" + id, Login::kAlias, "", 200, "[{"});
  }

  // Where each engine answers in its own words.
  cases.push_back(Differs("GET", "/api_v1/GetQBEresults?qbe_id=70", Login::kAlias, "",
                          {422, "no such column: Nope", ""}, {422, "column \"nope\" does not exist", ""}));
  cases.push_back(Differs("GET", "/api_v1/GetQBEresults?qbe_id=71", Login::kAlias, "",
                          {422, "no such table: NoTable", ""}, {422, "relation \"notable\" does not exist", ""}));
  cases.push_back(Differs("GET", "/api_v1/GetQBEresults?qbe_id=72", Login::kAlias, "",
                          {200, "", R"x([{"count(*)":2}])x"}, {200, "", R"([{"count":2}])"}));
  // The embedded engine names a plain column of a derived table as written
  // ("Email"), of the table itself by its stored name ("EMAIL", as above);
  // PostgreSQL names both by the stored name.
  cases.push_back(Differs("GET", "/api_v2/people?PageNo=4&PageSize=5&Filter=" + Enc("Fullname=Like(%e%)"),
                          Login::kAlias, "", {200, "", R"("Mobile":"07700 900022","Email":")"},
                          {200, "", R"("Mobile":"07700 900022","EMAIL":")"}));
  // The embedded engine keeps a value longer than its VARCHAR(n).
  cases.push_back(Differs("PUT", "/api_v2/items?ID=9&Barcode=" + std::string(31, 'L'), Login::kAlias, "",
                          {200, "", "\"Barcode\":\"" + std::string(31, 'L') + "\""},
                          {422, "value too long for type character varying(30)", ""}));

  // A detail line that fails rolls the booking back; on PostgreSQL the
  // keys it drew stay used.
  cases.push_back({"POST", master_detail, Login::kServer,
                   R"({"BookingRef":"PARITY-2","Company":3,"details":[{"Itemref":5,"Qty":"many","Rate":"1"}]})", 422,
                   "'many' is not a valid integer value"});
  cases.push_back(Differs("POST", master_detail, Login::kServer,
                          R"({"BookingRef":"PARITY-3","Company":4,"details":[{"Itemref":7,"Qty":1,"Rate":"1"}]})",
                          {200, "", R"([{"LineID":28,"MasterID":16,"Itemref":7,)"},
                          {200, "", R"([{"LineID":30,"MasterID":17,"Itemref":7,)"}));
  return cases;
}

class EngineParityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    postgres_ = new DemoService(DemoOptions{DemoEngine::kPostgres, ""});
    embedded_ = new DemoService(DemoOptions{DemoEngine::kEmbedded, postgres_->alias()});
    for (DemoService* demo : {embedded_, postgres_}) {
      ASSERT_TRUE(demo->Init()) << EngineName(demo->engine());
      // The tests' own stored queries, where the engines' texts differ.
      demo->Sql(
          "INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL, Callback) VALUES "
          "(70, 'Unknown column', 9, '{C0FFEE00-0000-4000-8000-000000000070}', 'SELECT Nope FROM Item', NULL), "
          "(71, 'Unknown table', 9, '{C0FFEE00-0000-4000-8000-000000000071}', 'SELECT * FROM NoTable', NULL), "
          "(72, 'Unnamed column', 9, '{C0FFEE00-0000-4000-8000-000000000072}', "
          "'SELECT count(*) FROM Trigger_logs', NULL)");
    }
    for (DemoService* demo : {embedded_, postgres_}) ASSERT_TRUE(demo->Start()) << EngineName(demo->engine());
  }

  static void TearDownTestSuite() {
    delete embedded_;
    delete postgres_;
  }

  static HttpsReply Ask(const DemoService& demo, const Case& c) {
    return Https(demo.port(), c.method, c.target, demo.With(LoginHeaders(c.login), c.extra), c.body);
  }

  static inline DemoService* embedded_ = nullptr;
  static inline DemoService* postgres_ = nullptr;
};

void ExpectAnswer(const HttpsReply& r, const EngineAnswer& want, const std::string& what) {
  EXPECT_EQ(r.status, want.status) << what << "\n" << r.body;
  if (!want.error_message.empty()) {
    EXPECT_EQ(ErrorMessage(r.body), JsonEscaped(want.error_message)) << what << "\n" << r.body;
  } else {
    EXPECT_NE(r.body.find(want.contains), std::string::npos) << what << "\n" << r.body;
  }
}

TEST_F(EngineParityTest, EveryRouteAnswersTheSameBytesOnBothEngines) {
  for (const Case& c : Cases()) {
    const std::string what = c.method + " " + c.target;
    const HttpsReply e = Ask(*embedded_, c);
    const HttpsReply p = Ask(*postgres_, c);
    ASSERT_TRUE(e.connected && p.connected) << what << ": " << e.error << p.error;
    if (c.embedded) {
      ExpectAnswer(e, *c.embedded, what + " (embedded)");
      ExpectAnswer(p, *c.postgres, what + " (postgresql)");
      continue;
    }
    EXPECT_EQ(e.status, c.status) << what << "\n" << e.body;
    EXPECT_NE(e.body.find(c.contains), std::string::npos) << what << "\n" << e.body;
    EXPECT_EQ(p.status, e.status) << what;
    if (c.unordered) {
      EXPECT_EQ(SortedRows(p.body), SortedRows(e.body)) << what;
    } else {
      EXPECT_EQ(MaskErrorId(p.body), MaskErrorId(e.body)) << what;
    }
    EXPECT_EQ(Show(ComparableHeaders(p)), Show(ComparableHeaders(e))) << what;
  }
  // A difference seen only on a loaded machine is explained by the services'
  // own last words (a sanitizer's report, a warning), so show them.
  if (HasFailure()) {
    for (const DemoService* demo : {embedded_, postgres_}) {
      const std::string err = demo->service()->Stderr();
      ADD_FAILURE() << EngineName(demo->engine()) << " service, last output:\n"
                    << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    }
  }
}

// A database server that refuses the login, lacks the alias, cannot be
// reached or refuses TLS: the connection test answers 401 and a query route
// 500, each with a message naming the server and the database; the service
// keeps serving.
TEST_F(EngineParityTest, ConnectionFailuresOnPostgresNameTheServerAndDatabase) {
  const std::string server = postgres_->db_host() + ":" + std::to_string(postgres_->db_port());
  const std::string closed_port = std::to_string(FreePort());
  const Headers login = {kDemoServerLogin[0], kDemoServerLogin[1]};
  const std::string password = kDemoServerLogin[2].second;
  struct Failure {
    std::string name;
    Headers headers;
    std::string message;
  };
  auto headers = [&](const std::string& alias, const std::string& port, const std::string& pw) {
    Headers h = {{"alias", alias}, {"ipaddress", postgres_->db_host()}, {"port", port}};
    h.insert(h.end(), login.begin(), login.end());
    h.emplace_back("password", pw);
    return h;
  };
  const std::string db_port = std::to_string(postgres_->db_port());
  std::vector<Failure> failures = {
      {"wrong password", headers(postgres_->alias(), db_port, "wrong"),
       "Login refused for user \"qzapi\" on " + server +
           "/postgres: password authentication failed for user "
           "\"qzapi\""},
      {"unknown database", headers("NoSuchDatabase", db_port, password),
       "Database alias \"NoSuchDatabase\" not found on " + server},
      {"unreachable host", headers(postgres_->alias(), closed_port, password),
       "Cannot connect to " + postgres_->db_host() + ":" + closed_port +
           "/postgres: Connection refused Is the server running on that host and accepting TCP/IP connections?"},
  };
  auto check = [&](const Failure& f) {
    SCOPED_TRACE(f.name);
    auto test = Https(postgres_->port(), "GET", "/api_v1/TestConnection", f.headers);
    EXPECT_EQ(test.status, 401) << test.body;
    EXPECT_EQ(ErrorMessage(test.body), JsonEscaped(f.message)) << test.body;
    auto query = Https(postgres_->port(), "GET", "/api_v1/GetQBEresults?qbe_id=3", f.headers);
    EXPECT_EQ(query.status, 500) << query.body;
    EXPECT_EQ(query.body, f.message);
  };
  for (const Failure& f : failures) check(f);

  // TLS required by the settings, a server without it.
  auto settings = settings::Settings::InFolder(postgres_->path());
  settings.file().WriteString(settings::kDatabaseSection, settings::kPgSslModeKey, "require");
  ASSERT_TRUE(postgres_->Start());
  check({"TLS refused", headers(postgres_->alias(), db_port, password),
         "Cannot connect to " + server + "/postgres: server does not support SSL, but SSL was required"});
  settings.file().WriteString(settings::kDatabaseSection, settings::kPgSslModeKey, "prefer");
  ASSERT_TRUE(postgres_->Start());

  ASSERT_TRUE(postgres_->service()->Running()) << postgres_->service()->Stderr();
  auto good = Https(postgres_->port(), "GET", "/api_v1/TestConnection", headers(postgres_->alias(), db_port, password));
  EXPECT_EQ(good.body, R"({"id": "1", "data": "Connected OK"})");
}

}  // namespace
}  // namespace vlqz::testing
