// The shipped SQL templates and every stored query of the demo database run
// on it, translated as the embedded engine translates them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/templates.h"
#include "platform/db/demo/demo_database.h"
#include "platform/db/demo/demo_test_db.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::demo {
namespace {

using testing::DemoDb;
using testing::Rows;
using testing::Values;

// What a query must return: the exact number of rows, and the text of the named columns in the
// first one. Columns not listed are not checked, so an empty first_row checks the count alone.
struct Expect {
  std::size_t rows;
  std::vector<std::pair<std::string, std::string>> first_row;  // column, text
};

// Sample values for every parameter the templates use (looked up ignoring
// case); "ID" 1 names item, company and person 1.
Values TemplateValues() {
  // RunThroughEngine binds values made of digits alone as integers, so "1" here arrives as a
  // number and "VQ90001" as a string.
  Values values = {
      {"ID", "1"},     {"Barcode", "VQ90001"}, {"DeviceID", "demo-phone-1"}, {"NotificationToken", "tok-new"},
      {"UserID", "1"}, {"CompanyID", "1"}};
  std::vector<std::string> columns = {"CompanyName"};
  columns.insert(columns.end(), testing::kCompanyAddressColumns.begin(), testing::kCompanyAddressColumns.end());
  columns.insert(columns.end(), testing::kCompanyContactColumns.begin(), testing::kCompanyContactColumns.end());
  columns.insert(columns.end(), {"SURNAME", "FORENAME", "NICKNAME", "TELEPHONE", "MOBILE", "EMAIL"});
  // Each text column gets a value naming itself, so a template that writes one column into another
  // shows up: PUT company must read back "new CompanyName" as CompanyName.
  for (const std::string& column : columns) {
    values.emplace_back(column, "new " + column);
  }
  return values;
}

// "METHOD Name" of every shipped template -> what it gives on a fresh demo
// database with TemplateValues.
const std::map<std::string, Expect> kTemplateCases = {
    {"GET Item",
     {1,
      {{"Barcode", "VQ00123"},
       {"Description", "Tower 5m"},
       {"Description1", "Scaffold towers"},
       {"McDescription", "Access"},
       {"SerialNo", "TW5-2019-0123"}}}},
    {"GET Items", {300, {{"ID", "1"}, {"Barcode", "VQ00001"}}}},
    {"GET MasterCategories", {5, {{"ID", "1"}, {"Description", "Access"}, {"SortOrder", "1"}}}},
    {"GET mobiledevice", {1, {{"ID", "1"}, {"NotificationToken", "tok-7d1f4c2a9e"}}}},
    {"GET Companies", {48, {{"ID", "1"}, {"CompanyName", "Acme Access Ltd"}}}},
    {"GET CompanyContacts", {3, {{"Company", "1"}, {"MainContact", "True"}}}},
    {"GET People", {90, {{"ID", "1"}}}},
    {"GET Company", {1, {{"ID", "1"}, {"CompanyName", "Acme Access Ltd"}, {"Town", "Leeds"}}}},
    {"GET Person", {1, {{"ID", "1"}}}},
    {"PUT items", {1, {{"ID", "1"}, {"Barcode", "VQ90001"}}}},
    {"PUT mobiledevice", {1, {{"ID", "1"}, {"NotificationToken", "tok-new"}}}},
    {"PUT company", {1, {{"ID", "1"}, {"CompanyName", "new CompanyName"}, {"RegNumber", "04123456"}}}},
    {"PUT person", {1, {{"ID", "1"}, {"SURNAME", "new SURNAME"}, {"EMAIL", "new EMAIL"}}}},
    {"POST items", {1, {{"ID", "301"}, {"Barcode", "VQ90001"}}}},
    {"POST mobiledevice", {1, {{"ID", "4"}, {"xUserID", "1"}, {"DeviceID", "demo-phone-1"}}}},
    {"POST company", {1, {{"ID", "49"}, {"CompanyName", "New"}}}},
    {"POST person", {1, {{"ID", "91"}, {"FORENAME", "New"}}}},
};

// The count is asserted first, as the loop reads row 0. A failed ASSERT leaves only this function;
// the calling test goes on with its next case.
void CheckRows(const Rows& rows, const Expect& expect, const std::string& what) {
  ASSERT_EQ(rows.rows.size(), expect.rows) << what;
  for (const auto& [column, text] : expect.first_row)
    EXPECT_EQ(rows.At(0, column), text) << what << " column " << column;
}

// Runs `text` through the embedded engine on `db`'s folder with the service
// login, each parameter set by its typed setter: whole numbers as integers,
// anything else as a string.
void RunThroughEngine(const DemoDb& db, const std::string& text, const Values& values, const Expect& expect,
                      const std::string& what) {
  testing::EngineDatabase opened = testing::OpenThroughEngine(db, "demo");
  auto query = opened.database->CreateQuery();
  query->SetSQL(text);
  // The parameters come from the statement's text, so SetSQL has to run before this loop. Each
  // needs a sample value; samples that the statement does not use are ignored.
  for (std::size_t i = 0; i < query->ParamCount(); ++i) {
    data::Param& param = query->params()[i];
    const auto value = std::find_if(values.begin(), values.end(),
                                    [&](const auto& v) { return EqualsIgnoreCase(v.first, param.name()); });
    // Has to stop here on a miss, because the lines below dereference the iterator.
    ASSERT_NE(value, values.end()) << what << ": no sample value for " << param.name();
    // Digits only: a sign or a decimal point makes the value a string, and so does an empty text,
    // which the first test keeps away from std::stoll.
    const bool whole = !value->second.empty() && value->second.find_first_not_of("0123456789") == std::string::npos;
    if (whole) {
      param.SetAsInteger(std::stoll(value->second));
    } else {
      param.SetAsString(value->second);
    }
  }
  const data::DataSet& rows = query->Open();
  ASSERT_EQ(rows.RecordCount(), expect.rows) << what;
  for (const auto& [column, text] : expect.first_row)
    EXPECT_EQ(rows.AsString(column), text) << what << " column " << column;
}

// Templates and cases are matched both ways. A template without a case fails the lookup in the
// loop, and a case whose template is gone fails the size comparison at the end. Adding, renaming
// or removing a template therefore means editing kTemplateCases too.
TEST(DemoQueriesTest, EveryShippedTemplateRunsThroughTheEngine) {
  const api::ShippedTemplates& shipped = api::Shipped();
  const std::pair<const char*, const api::TemplateHolder*> holders[] = {
      {"GET", &shipped.Get}, {"PUT", &shipped.Put}, {"POST", &shipped.Post}};
  std::set<std::string> seen;
  for (const auto& [method, holder] : holders) {
    for (const api::TemplateHolder::Item& item : holder->items()) {
      const std::string key = std::string(method) + " " + item.name;
      seen.insert(key);
      const auto expect = kTemplateCases.find(key);
      ASSERT_NE(expect, kTemplateCases.end()) << "no case for template " << key;
      DemoDb db;  // each on a fresh database: some write
      // An exception is turned into a failure of this one template, so the others still run and a
      // single pass lists everything that is broken.
      try {
        RunThroughEngine(db, holder->Text(item.name), TemplateValues(), expect->second, key);
      } catch (const std::exception& e) {
        ADD_FAILURE() << key << ": " << e.what();
      }
    }
  }
  EXPECT_EQ(seen.size(), kTemplateCases.size());
}

TEST(DemoQueriesTest, CompanyContactsListsPeopleOfThatCompanyAtItsAddress) {
  DemoDb db;
  Rows rows = db.Run(api::Shipped().Get.Text("CompanyContacts"), {{"CompanyID", "1"}});
  // The expected rows come from a separate statement sent straight to SQLite, not from fixed
  // texts. Both results are compared by position, so the template has to return the contacts in
  // ContactsCounter order.
  Rows expected = db.Sqlite(
      "SELECT N.Fullname, C.Email FROM CONTACTS C JOIN Name2 N ON N.NameCounter = C.Person "
      "WHERE C.Company = 1 AND C.Recordtype = 'ctAddress' ORDER BY C.ContactsCounter");
  ASSERT_EQ(rows.rows.size(), expected.rows.size());
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    EXPECT_EQ(rows.At(i, "Fullname"), expected.At(i, "Fullname"));
    EXPECT_EQ(rows.At(i, "Email"), expected.At(i, "Email"));  // the contact's, not the person's
  }
}

// Values for the stored queries' parameters.
const Values kQbeValues = {
    {"Barcode", "VQ00123"},
    {"Type", "100"},
    {"ItemRef", "123"},
    {"BookingRef", "BK-T-1"},
    {"Company", "1"},
    {"StartDate", "2024-09-01"},
    {"EndDate", "2024-09-03"},
    {"Notes", "test"},
    {"MasterID", "1"},
    {"Qty", "2"},
    {"Rate", "45"},
    {"CompanyID", "1"},
    {"FromDate", "2024-07-01"},
};

// Like Expect, plus columns that must exist in the result whatever they hold. They suit queries
// whose first row is not pinned, such as 9 and 11.
struct QbeCase {
  std::size_t rows;
  std::vector<std::string> columns;  // among the result's columns
  std::vector<std::pair<std::string, std::string>> first_row;
};

// The statement must name its count "n" and return one row, since the value is dereferenced
// without a check.
std::size_t Count(const DemoDb& db, const std::string& sql) {
  return static_cast<std::size_t>(std::stoul(*db.Sqlite(sql).At(0, "n")));
}

TEST(DemoQueriesTest, EveryStoredQueryRuns) {
  // Used only for reading: it supplies the expected counts and the list of stored queries, while
  // each query runs on a database of its own. Rows written by one query therefore cannot shift the
  // counts or new ids expected of a later one.
  DemoDb reference;
  // Keyed by the query's IDX. Counts that follow from the demo data are taken from the reference
  // database, so they move with that data; the plain numbers have to be edited by hand when it
  // changes.
  const std::map<int, QbeCase> kCases = {
      {1, {1, {"ItemRef", "Barcode", "Description"}, {{"ItemRef", "123"}}}},
      {2, {Count(reference, "SELECT count(*) AS n FROM Item WHERE Type = 100"), {"ID"}, {}}},
      {3, {48, {"ID", "CompanyName"}, {{"ID", "1"}}}},
      {4, {1, {"RecordID"}, {{"RecordID", "123"}, {"Available", "0"}}}},
      {5,
       {Count(reference, "SELECT count(*) AS n FROM BookingLine"),
        {"master_id", "detail!Barcode", "detail!Qty"},
        {{"master_id", "1"}}}},
      {6, {1, {"MasterID"}, {{"MasterID", "13"}, {"BookingRef", "BK-T-1"}}}},
      {7, {1, {"MasterID", "LineID"}, {{"MasterID", "1"}, {"Itemref", "123"}}}},
      {8, {2, {"Id", "RecordID"}, {{"Id", "1"}, {"RecordID", "123"}, {"Barcode", "VQ00123"}}}},
      {9, {3, {"ID", "Fullname", "Email"}, {}}},
      {10,
       {Count(reference, "SELECT count(*) AS n FROM Booking WHERE StartDate >= '2024-07-01'"),
        {"ID", "StartDate"},
        {}}},
      {11, {10, {"ID", "HoursRun"}, {}}},
  };
  Rows qbes = reference.Sqlite("SELECT IDX, QBESQL FROM QBE ORDER BY IDX");
  // Together with the lookup in the loop, this makes a stored query without a case, or a case
  // without its query, fail the test.
  ASSERT_EQ(qbes.rows.size(), kCases.size());
  for (std::size_t i = 0; i < qbes.rows.size(); ++i) {
    const int idx = std::stoi(*qbes.At(i, "IDX"));
    const auto c = kCases.find(idx);
    ASSERT_NE(c, kCases.end()) << "no case for stored query " << idx;
    // A count taken from the reference could be 0, and an empty result would then match it and
    // prove nothing.
    EXPECT_GT(c->second.rows, 0u) << idx;
    DemoDb db;
    try {
      Rows rows = db.Run(*qbes.At(i, "QBESQL"), kQbeValues);
      for (const std::string& column : c->second.columns) EXPECT_TRUE(rows.Has(column)) << idx << " lacks " << column;
      // The column check above uses EXPECT, so the rows are still compared when a column is
      // missing.
      CheckRows(rows, {c->second.rows, c->second.first_row}, "QBE " + std::to_string(idx));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "QBE " << idx << ": " << e.what();
    }
  }
}

TEST(DemoQueriesTest, CatalogueHasSeveralQueryTypes) {
  DemoDb db;
  // The counts add up to 11, the number of cases in EveryStoredQueryRuns. Type 9 has no queries
  // and stands for an empty answer.
  const std::pair<const char*, std::size_t> kCases[] = {{"1", 6}, {"2", 2}, {"3", 2}, {"4", 1}, {"9", 0}};
  for (const auto& [type, count] : kCases) {
    // The same statement that WebModule2GetOutputQBEsAction builds; change the two together, or
    // this test no longer covers what the route runs.
    Rows rows = db.Run(std::string("select IDX as id, QBEName as description from QBE WHERE "
                                   "QueryType = ") +
                           type + ";",
                       {});
    EXPECT_EQ(rows.rows.size(), count) << "type " << type;
    // Checked for type 9 as well: the column names must be there even when no row is.
    EXPECT_EQ(rows.columns, (std::vector<std::string>{"id", "description"}));
  }
}

// The master post finds its stored query by key, returns the new booking's
// id as MasterID, and each line posted with it lands under that booking.
TEST(DemoQueriesTest, MasterDetailPostWritesABookingWithItsLines) {
  DemoDb db;
  // Goes from key to SQL text in two steps: the IDX is found through Run, which has to accept the
  // GUID'...' literal, and the text is then read directly. EXPECT is used because gtest's ASSERT
  // macros cannot stand in a function that returns a value.
  auto by_key = [&](const std::string& key) {
    Rows idx = db.Run("SELECT IDX FROM \"QBE\" where APIKey = GUID'" + key + "';", {});
    EXPECT_EQ(idx.rows.size(), 1u) << key;
    Rows sql = db.Sqlite("SELECT QBESQL FROM QBE WHERE IDX = " + idx.At(0, "IDX").value_or("0"));
    return *sql.At(0, "QBESQL");
  };
  std::string lower_master = kQbeNewBookingKey;
  // The master key is looked up in lower case and the line key below as it is declared, so finding
  // both shows that letter case does not matter in the literal.
  for (char& ch : lower_master) ch = static_cast<char>(std::tolower(ch));
  Rows master = db.Run(by_key(lower_master), {{"BookingRef", "BK-NEW"},
                                              {"Company", "3"},
                                              {"StartDate", "2024-10-01"},
                                              {"EndDate", "2024-10-04"},
                                              {"Notes", "x"}});
  // The id that ties the two halves together: it is passed as MasterID with each line below, so a
  // wrong value here would put the lines under another booking. It is 13 on a fresh database, as
  // in case 6 above.
  const std::string master_id = master.At(0, "MasterID").value_or("");
  EXPECT_EQ(master_id, "13");
  const std::string detail = by_key(kQbeNewBookingLineKey);
  for (const char* item : {"5", "6"}) {
    Rows line = db.Run(detail, {{"MasterID", master_id}, {"Itemref", item}, {"Qty", "1"}, {"Rate", "12.5"}});
    EXPECT_EQ(line.At(0, "MasterID"), master_id);
  }
  // Counted in the table itself, because the MasterID returned by the line query does not prove
  // that a line was stored.
  EXPECT_EQ(Count(db, "SELECT count(*) AS n FROM BookingLine WHERE BookingID = " + master_id), 2u);

  // The master/detail read then lists the new booking with its two lines.
  Rows read = db.Run(
      *db.Sqlite("SELECT QBESQL FROM QBE WHERE IDX = " + std::to_string(kQbeBookingsWithLines)).At(0, "QBESQL"), {});
  std::size_t lines = 0;
  // Adds 1 for each row whose master_id is the new booking's. The read returns one row per line
  // and lists other bookings too, so its total would say nothing about this one.
  for (std::size_t i = 0; i < read.rows.size(); ++i) lines += read.At(i, "master_id") == master_id;
  EXPECT_EQ(lines, 2u);
}

// The "Book out item" callback's message id names the stored query and web
// hook that deliver a trigger row carrying it.
TEST(DemoQueriesTest, CallbackKeyLeadsToAWebHookDelivery) {
  DemoDb db;
  Rows callback = db.Sqlite("SELECT Callback FROM QBE WHERE IDX = " + std::to_string(kQbeBookOutItem));
  EXPECT_EQ(callback.At(0, "Callback"), kItemBookedOutKey);
  db.Run("INSERT INTO Trigger_logs (APIKey, Record_ID) VALUES (GUID'" + std::string(kItemBookedOutKey) + "', 42)", {});
  // SQLite reports the last insert of the connection, so this must come before anything else is
  // inserted.
  const std::string idx = *db.Sqlite("SELECT last_insert_rowid() AS n").At(0, "n");

  Rows qbe = db.Run("SELECT * FROM QBE WHERE APIKey = GUID'" + std::string(kItemBookedOutKey) + "';", {});
  ASSERT_EQ(qbe.rows.size(), 1u);
  Rows delivery = db.Run(*qbe.At(0, "QBESQL"), {});
  bool found = false;
  // The result can hold other trigger rows, so the new one is picked out by its Id. Record 42 must
  // come back with the barcode of item 42, VQ00042, which shows that the query joined the right
  // item.
  for (std::size_t i = 0; i < delivery.rows.size(); ++i) {
    if (delivery.At(i, "Id") == idx) {
      found = true;
      EXPECT_EQ(delivery.At(i, "RecordID"), "42");
      EXPECT_EQ(delivery.At(i, "Barcode"), "VQ00042");
    }
  }
  // Without this the test would pass when the new row is missing, as the checks inside the loop
  // would never run.
  EXPECT_TRUE(found);
  Rows hooks =
      db.Sqlite("SELECT WebHookURL FROM WebHooks WHERE APIKey = '" + std::string(kItemBookedOutKey) + "' ORDER BY Idx");
  // Exactly one hook may carry the key, and the count is asserted before row 0 is read.
  ASSERT_EQ(hooks.rows.size(), 1u);
  EXPECT_EQ(hooks.At(0, "WebHookURL"), kWebHookSinkUrl);
}

}  // namespace
}  // namespace vlqz::demo
