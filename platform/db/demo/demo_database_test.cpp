/*
 * Checks a freshly created demo database against what the rest of the system expects of it: tables
 * and columns, declared types, indexes, logins, row counts and the state of the folder. Most tests
 * open a DemoDb and read it back as text through plain SQLite queries; a few go through the engine
 * or call CreateDemoDatabase on a folder of their own. Expected values are largely written out
 * here rather than taken from the header, so a change to the schema or the seed rows has to be
 * made in both places.
 */
#include "platform/db/demo/demo_database.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/scrambler.h"
#include "platform/db/demo/demo_test_db.h"

namespace vlqz::demo {
namespace {

using testing::DemoDb;
using testing::kStartKey;
using testing::Rows;
namespace fs = std::filesystem;

// Gives one column of a result in row order. A cell without a value becomes an empty string, so a
// comparison on the returned list cannot tell a missing value from an empty one.
std::vector<std::string> Column(const Rows& rows, const std::string& name) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) out.push_back(rows.At(i, name).value_or(""));
  return out;
}

// The address and contact columns come from lists in the test helper. The order in which the
// pieces are joined counts, because the result is compared element by element with the table's
// declared order.
std::vector<std::string> CompanyColumns() {
  std::vector<std::string> columns = {"CompanyCounter", "CompanyName"};
  columns.insert(columns.end(), testing::kCompanyAddressColumns.begin(), testing::kCompanyAddressColumns.end());
  columns.push_back("RegNumber");
  columns.insert(columns.end(), testing::kCompanyContactColumns.begin(), testing::kCompanyContactColumns.end());
  columns.push_back("CreditLimit");
  return columns;
}

// Every column the templates, the logins, the stored queries and the web
// hook listener name, spelt as they are declared.
const std::map<std::string, std::vector<std::string>> kExpectedColumns = {
    {"mastercat", {"Mcatid", "McDescription", "McSortOrder"}},
    {"category", {"Category", "Description", "MasterCat"}},
    {"hetype", {"Type", "Description", "Category", "DayRate", "WeekRate", "Weight"}},
    {"Item",
     {"Itemref", "Barcode", "Type", "SerialNo", "Notes", "PurchaseDate", "PurchasePrice", "HoursRun", "Available",
      "Photo"}},
    {"MobileDevices", {"Idx", "xUserID", "DeviceID", "NotificationToken", "Registered"}},
    {"Company", CompanyColumns()},
    {"Name2",
     {"NameCounter", "Fullname", "SURNAME", "FORENAME", "Nickname", "Address1", "Address2", "Address3", "Town",
      "County", "Country", "Postcode", "Telephone", "Facsimile", "Mobile", "EMAIL", "DateOfBirth"}},
    {"CONTACTS",
     {"ContactsCounter", "Company", "Person", "Recordtype", "TelephoneNumber", "Position", "Email", "MainContact",
      "MobileNumber"}},
    {"Users", {"UserID", "username", "password", "APIKey", "ServerLoginID", "ServerLoginPassword"}},
    {"QBE", {"IDX", "QBEName", "QueryType", "APIKey", "QBESQL", "Callback"}},
    {"Trigger_logs", {"Idx", "APIKey", "Record_ID", "Posted", "Logged"}},
    {"WebHooks", {"Idx", "APIKey", "WebHookURL", "Description"}},
    {"Booking",
     {"BookingID", "BookingRef", "Company", "Contact", "StartDate", "EndDate", "DeliveryTime", "Created", "Total",
      "Confirmed", "Notes"}},
    {"BookingLine", {"LineID", "BookingID", "Itemref", "Qty", "Rate", "Discount"}},
};

// The comparison works in both directions: a missing table fails, and so does an extra one. That
// includes tables SQLite adds by itself, such as sqlite_sequence, which appears as soon as a table
// uses AUTOINCREMENT.
TEST(DemoDatabaseTest, HasEveryTableWithItsColumns) {
  DemoDb db;
  std::vector<std::string> tables =
      Column(db.Sqlite("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"), "name");
  std::vector<std::string> expected;
  for (const auto& [table, columns] : kExpectedColumns) expected.push_back(table);
  std::sort(tables.begin(), tables.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tables, expected);
  for (const auto& [table, columns] : kExpectedColumns) {
    // table_info lists columns in declared order and keeps their spelling, so a moved column or a
    // changed letter case fails here. For an unknown table it returns no rows, which fails as
    // well.
    EXPECT_EQ(Column(db.Sqlite("PRAGMA table_info(\"" + table + "\")"), "name"), columns) << table;
  }
}

// Declared types that the engine maps to the field types the system needs.
TEST(DemoDatabaseTest, DeclaresTheTypesTheEngineMaps) {
  DemoDb db;
  const struct {
    const char* table;
    const char* column;
    const char* type;
  } kCases[] = {
      {"QBE", "IDX", "INTEGER"},
      {"QBE", "APIKey", "GUID"},
      {"QBE", "QBESQL", "MEMO"},
      {"QBE", "Callback", "GUID"},
      {"Users", "APIKey", "GUID"},
      {"Users", "ServerLoginPassword", "VARCHAR(38)"},
      {"WebHooks", "APIKey", "GUID"},
      {"Trigger_logs", "APIKey", "GUID"},
      {"Trigger_logs", "Posted", "BOOLEAN"},
      {"Item", "Barcode", "VARCHAR(30)"},
      {"Item", "HoursRun", "BIGINT"},
      {"Item", "Photo", "BLOB"},
      {"Item", "PurchaseDate", "DATE"},
      {"hetype", "DayRate", "CURRENCY"},
      {"hetype", "Weight", "FLOAT"},
      {"mastercat", "McSortOrder", "SMALLINT"},
      {"Booking", "DeliveryTime", "TIME"},
      {"Booking", "Created", "DATETIME"},
      {"BookingLine", "Discount", "NUMERIC(5,2)"},
      {"CONTACTS", "MainContact", "BOOLEAN"},
  };
  for (const auto& c : kCases) {
    // SQLite stores a declared type with its length, as in VARCHAR(30), without enforcing that
    // length, so the text can be read back for comparison. The column name is matched with its
    // letter case; a misspelt one gives no row, and the assertion below stops the test before row
    // 0 is read.
    Rows info =
        db.Sqlite(std::string("SELECT type FROM pragma_table_info('") + c.table + "') WHERE name = '" + c.column + "'");
    ASSERT_EQ(info.rows.size(), 1u) << c.table << "." << c.column;
    EXPECT_EQ(info.At(0, "type"), c.type) << c.table << "." << c.column;
  }
}

TEST(DemoDatabaseTest, ByApiKeyIndexesStartWithTheKey) {
  DemoDb db;
  // Index names are unique within a SQLite database, so only one table can have an index called
  // plain ByApiKey. The one on WebHooks carries its table's name in front.
  const std::pair<std::string, std::string> kIndexes[] = {{"QBE", "ByApiKey"}, {"WebHooks", "WebHooks_ByApiKey"}};
  for (const auto& [table, index] : kIndexes) {
    Rows owner = db.Sqlite("SELECT tbl_name FROM sqlite_schema WHERE type = 'index' AND name = '" + index + "'");
    ASSERT_EQ(owner.rows.size(), 1u) << index;
    EXPECT_EQ(owner.At(0, "tbl_name"), table);
    // The same shape on both tables, so "ByApiKey" serves either.
    Rows columns = db.Sqlite("SELECT lower(name) AS name FROM pragma_index_info('" + index + "') ORDER BY seqno");
    // lower() evens out the spelling, since the second column is IDX in QBE and Idx in WebHooks.
    // APIKey has to come first for the index to serve a search by key alone.
    EXPECT_EQ(Column(columns, "name"), (std::vector<std::string>{"apikey", "idx"})) << index;
  }

  // Through the engine, "ByApiKey" opens either table on its own index.
  testing::EngineDatabase opened = testing::OpenThroughEngine(db, kDemoAlias);
  for (const char* table : {"QBE", "WebHooks"}) {
    auto t = opened.database->CreateTable();
    t->SetTableName(table);
    t->SetIndexName("ByApiKey");
    // One value is given for an index of two columns, so the range selects on APIKey only. This
    // key belongs to one stored query and to one web hook, hence a single row from either table.
    t->SetRange({data::Value::Guid(kItemBookedOutKey)});
    t->Open();
    ASSERT_EQ(t->rows().RecordCount(), 1u) << table;
    EXPECT_EQ(t->rows().AsString("APIKey"), kItemBookedOutKey) << table;
  }
}

TEST(DemoDatabaseTest, NewTriggerRowIsUnposted) {
  DemoDb db;
  // The column name is quoted because NOTNULL is also an SQLite keyword.
  Rows posted =
      db.Sqlite("SELECT \"notnull\", dflt_value FROM pragma_table_info('Trigger_logs') WHERE name = 'Posted'");
  EXPECT_EQ(posted.At(0, "notnull"), "1");
  EXPECT_EQ(posted.At(0, "dflt_value"), "FALSE");
  // Posted is left out on purpose so that its default applies. This row is also the single
  // unposted one that the last check of this test counts.
  db.Run("INSERT INTO Trigger_logs (APIKey, Record_ID) VALUES (GUID'" + std::string(kItemBookedOutKey) + "', 7)", {});
  // last_insert_rowid() belongs to a connection, so this works only on the connection that made
  // the insert, with no other insert in between.
  Rows row = db.Sqlite("SELECT Posted FROM Trigger_logs WHERE Idx = last_insert_rowid()");
  EXPECT_EQ(row.At(0, "Posted"), "0");
  // The seeded deliveries are all done: a listener starts with nothing to send.
  EXPECT_EQ(db.Sqlite("SELECT Idx FROM Trigger_logs WHERE Posted = FALSE").rows.size(), 1u);
}

TEST(DemoDatabaseTest, DemoUserLogsInByNameAndByApiKey) {
  DemoDb db;
  Rows user = db.Sqlite("SELECT password, APIKey, ServerLoginID, ServerLoginPassword FROM Users");
  ASSERT_EQ(user.rows.size(), 1u);
  // The stored text is used again below as the :password parameter: the lookup compares scrambled
  // text with scrambled text and never sees the plain password.
  const std::string scrambled = *user.At(0, "password");
  EXPECT_NE(scrambled, kDemoUserPassword);
  EXPECT_EQ(PasswordScrambler::Decrypt(scrambled, kStartKey), kDemoUserPassword);
  EXPECT_EQ(user.At(0, "APIKey"), kDemoApiKey);
  EXPECT_EQ(user.At(0, "ServerLoginID"), kDemoServerLogin);
  EXPECT_EQ(user.At(0, "ServerLoginPassword"), kDemoServerLoginGuid);

  // The service's own lookups, as it runs them.
  const std::string by_name =
      "SELECT count(*) = 1 as Found, ServerLoginID, ServerLoginPassword FROM \"Users\" where "
      "UPPER(username) = UPPER(:username) AND password = :password Group By "
      "ServerLoginID,ServerLoginPassword;";
  // The stored name is "demo"; "DEMO" matches because the query puts both sides in upper case.
  Rows found = db.Run(by_name, {{"username", "DEMO"}, {"password", scrambled}});
  ASSERT_EQ(found.rows.size(), 1u);
  EXPECT_EQ(found.At(0, "Found"), "1");
  EXPECT_EQ(found.At(0, "ServerLoginID"), kDemoServerLogin);
  // With Group By, no matching user means no group and so no row at all, rather than a row with
  // Found = 0.
  EXPECT_TRUE(db.Run(by_name, {{"username", "demo"},
                               {"password", PasswordScrambler::Encrypt(std::string_view("wrong"), kStartKey)}})
                  .rows.empty());
  // Without Group By the count gives exactly one row whether or not the key matches, so here Found
  // has to be tested, not the number of rows.
  Rows by_key =
      db.Run("SELECT count(*) = 1 as Found FROM \"Users\" where APIKey = :APIKey;", {{"APIKey", kDemoApiKey}});
  EXPECT_EQ(by_key.At(0, "Found"), "1");
}

// Creates the file with a start key chosen here and reads it with direct SQLite calls. The same
// password scrambled under another key must give a different text, which shows that the argument
// is really used.
TEST(DemoDatabaseTest, PasswordFollowsTheStartKey) {
  vlqz::testing::TestFolder folder;
  ASSERT_TRUE(CreateDemoDatabase(folder.path(), 1234));
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "Demo.db").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw, "SELECT password FROM Users", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Copied into a string before sqlite3_finalize, because the column text belongs to the statement
  // and is gone after it.
  const std::string stored = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  EXPECT_EQ(stored, PasswordScrambler::Encrypt(std::string_view(kDemoUserPassword), 1234));
  EXPECT_NE(stored, PasswordScrambler::Encrypt(std::string_view(kDemoUserPassword), 471));
}

TEST(DemoDatabaseTest, ServerPasswordIsTheGuidWithGroupsTwoAndThreeExchanged) {
  const std::string guid = kDemoServerLoginGuid;
  // The opening brace, eight digits and a dash fill positions 0 to 9, so group two with its dash
  // starts at 10 and group three at 15. Taking 15 before 10 turns "0001-0002-" into "0002-0001-",
  // and the rest from position 20 stays as it is.
  const std::string switched = guid.substr(0, 10) + guid.substr(15, 5) + guid.substr(10, 5) + guid.substr(20);
  EXPECT_EQ(switched, kDemoServerPassword);
  EXPECT_NE(switched, guid);
}

TEST(DemoDatabaseTest, SeedRowsHaveTheDocumentedCounts) {
  DemoDb db;
  // The counts are text because results are read as text. The first two cases belong together: 300
  // items in all and 300 with Itemref from 1 to 300 mean that none lies outside that range. In the
  // long join an item without a type, category or master category would drop out and lower the
  // count.
  const struct {
    const char* sql;
    const char* count;
  } kCases[] = {
      {"SELECT count(*) AS n FROM Item", "300"},
      {"SELECT count(*) AS n FROM Item WHERE Itemref BETWEEN 1 AND 300", "300"},
      {"SELECT count(*) AS n FROM Company", "48"},
      {"SELECT count(*) AS n FROM Name2", "90"},
      {"SELECT count(*) AS n FROM Booking", "12"},
      {"SELECT count(*) AS n FROM QBE", "11"},
      {"SELECT count(*) AS n FROM Item WHERE Itemref = 123 AND Type = 100", "1"},
      {"SELECT count(*) AS n FROM Company WHERE CompanyName = 'O''Neill Plant Hire'", "1"},
      {"SELECT count(*) AS n FROM CONTACTS WHERE Company = 1 AND Recordtype = 'ctAddress'", "3"},
      // Every company has someone at its address; every booking has lines.
      {"SELECT count(DISTINCT Company) AS n FROM CONTACTS WHERE Recordtype = 'ctAddress'", "48"},
      {"SELECT count(DISTINCT BookingID) AS n FROM BookingLine", "12"},
      // Every item joins through to its master category.
      {"SELECT count(*) AS n FROM Item JOIN hetype USING (Type) JOIN category C ON "
       "C.Category = hetype.Category JOIN mastercat M ON M.Mcatid = C.MasterCat",
       "300"},
      {"SELECT count(*) AS n FROM WebHooks WHERE WebHookURL = 'http://127.0.0.1:8085/hook'", "1"},
  };
  for (const auto& c : kCases) EXPECT_EQ(db.Sqlite(c.sql).At(0, "n"), c.count) << c.sql;
  // These two are lower bounds, so the text is turned into a number first: at least two companies
  // share the prefix "Acme", and at least one contact is of the other record type.
  EXPECT_GE(std::stoi(*db.Sqlite("SELECT count(*) AS n FROM Company WHERE CompanyName LIKE "
                                 "'Acme%'")
                           .At(0, "n")),
            2);
  EXPECT_GE(std::stoi(*db.Sqlite("SELECT count(*) AS n FROM CONTACTS WHERE Recordtype = "
                                 "'ctOther'")
                           .At(0, "n")),
            1);
}

TEST(DemoDatabaseTest, EveryRunWritesTheSameRows) {
  DemoDb first;
  DemoDb second;
  // Joining NULL with || gives NULL, and group_concat skips NULL. Without ifnull an item with no
  // Notes would silently drop out of the comparison.
  const std::string dump =
      "SELECT group_concat(Itemref || Barcode || Type || SerialNo || ifnull(Notes, '') || "
      "PurchaseDate || PurchasePrice || HoursRun || Available, '|') AS t FROM Item";
  EXPECT_EQ(first.Sqlite(dump).At(0, "t"), second.Sqlite(dump).At(0, "t"));
  const std::string contacts = "SELECT group_concat(Company || Person || Recordtype || Email, '|') AS t FROM CONTACTS";
  EXPECT_EQ(first.Sqlite(contacts).At(0, "t"), second.Sqlite(contacts).At(0, "t"));
}

TEST(DemoDatabaseTest, FileIsInWalModeAndNothingElseIsLeft) {
  DemoDb db;
  EXPECT_EQ(db.Sqlite("PRAGMA journal_mode").At(0, "journal_mode"), "wal");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(db.folder())) names.push_back(entry.path().filename().string());
  // The open connection's own -wal and -shm files aside.
  std::erase_if(names, [](const std::string& n) { return n.rfind("Demo.db-", 0) == 0; });
  // The filter removes only names that begin with "Demo.db-". A leftover building file begins with
  // a dot, so it would stay in the list and fail the test.
  EXPECT_EQ(names, std::vector<std::string>{"Demo.db"});
}

TEST(DemoDatabaseTest, ExistingAliasIsKeptInAnyLetterCase) {
  vlqz::testing::TestFolder folder;
  // The Databases folder is not made beforehand, so this also covers creating the folder.
  ASSERT_TRUE(CreateDemoDatabase(folder / "Databases", kStartKey));
  const fs::path file = folder / "Databases" / "Demo.db";
  const auto size = fs::file_size(file);
  EXPECT_FALSE(CreateDemoDatabase(folder / "Databases", kStartKey));
  EXPECT_EQ(fs::file_size(file), size);

  fs::create_directories(folder / "other");
  // The content is not a database, which shows that the alias is recognised by its file name
  // alone. The count of one entry at the end rules out a Demo.db created beside it on a file
  // system that tells letter case apart.
  vlqz::testing::WriteFile(folder / "other" / "DEMO.DB", "not touched");
  EXPECT_FALSE(CreateDemoDatabase(folder / "other", kStartKey));
  EXPECT_EQ(vlqz::testing::ReadFile(folder / "other" / "DEMO.DB"), "not touched");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "other"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vlqz::demo
