// The shipped SQL templates (api/shipped_templates.txt) and, per template, the
// values a test binds and what running it on the fixture schema
// (testdata/schema.sql) returns: one table of cases for every engine's
// dialect test. Values are texts; a test binds each as its engine binds
// untyped text.
#ifndef VLQZ_PLATFORM_DB_SQL_TEMPLATE_CASES_H_
#define VLQZ_PLATFORM_DB_SQL_TEMPLATE_CASES_H_

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vlqz::sql::fixtures {

using Values = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// Binary mode keeps line ends as they are on disk on every platform. A file that cannot be opened
// throws; an empty one gives an empty text.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// VLQZ_SQL_TESTDATA has to be defined as a string when this is compiled. The "/" is added here, so
// the directory can be given without one.
inline std::string ReadTestFile(const std::string& name) {
  return ReadFile(std::string(VLQZ_SQL_TESTDATA) + "/" + name);
}

// Reads a file in which a line "@@ KEY" opens a template and the lines up to the next such line
// are its script. Lines before the first "@@ " are ignored, and each script line is stored with
// "\r\n" after it.
inline std::map<std::string, std::string> LoadTemplates() {
  std::map<std::string, std::string> templates;
  std::istringstream in(ReadFile(VLQZ_SHIPPED_TEMPLATES));
  std::string line;
  // Points at the script being filled. Inserting into a std::map leaves its other elements in
  // place, so the pointer stays good while templates are added.
  std::string* current = nullptr;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start of the line.
    if (line.rfind("@@ ", 0) == 0) {
      // The key is all that follows the three characters "@@ ", trailing blanks included. A
      // heading without lines still creates an empty script, and a key that comes twice continues
      // the first script.
      current = &templates[line.substr(3)];
    } else if (current != nullptr) {
      *current += line + "\r\n";
    }
  }
  return templates;
}

// Serves both as the expected result columns, where order and letter case count, and as the
// parameter names of "PUT company", where case is ignored. A change here therefore affects the
// GET, PUT and POST company cases together.
inline const Strings kCompanyColumns = {"CompanyName",   "Address1",     "Address2",          "Address3",
                                        "Town",          "County",       "PostCode",          "Country",
                                        "MainTelephone", "MainFax",      "InvAdd1",           "InvAdd2",
                                        "InvAdd3",       "Invtown",      "Invcounty",         "InvPostcode",
                                        "InvCountry",    "DelAdd1",      "DelAdd2",           "DelAdd3",
                                        "DelTown",       "DelPostCode",  "DelCounty",         "Delcountry",
                                        "RegAdd1",       "RegAdd2",      "RegAdd3",           "RegTown",
                                        "RegCounty",     "RegpostCode",  "RegCountry",        "RegNumber",
                                        "EmailAddress",  "URL",          "AccountsTelephone", "RegOfficeTelephone",
                                        "AccountsFax",   "RegOfficeFax", "Cellular"};

// Takes the first list by value, so it can grow and be returned without touching the caller's.
// Equal names are kept, not merged.
inline Strings Concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One template with its input and expected result. The expectations hold for a single run on a
// freshly loaded schema, since several templates change the data.
struct TemplateCase {
  // Must equal the key LoadTemplates reads, letter case included: "GET Company" but "PUT company".
  const char* key;  // "METHOD Name" in the shipped templates
  // Parameter names without the leading ":", each with its value as text.
  Values values;
  Strings columns;  // the result's column names, in order
  // The exact number of rows, not a minimum. With 0 rows `first_row` has to be empty, as there
  // would be no row to read.
  std::size_t rows;
  // Column and expected text in the first row.
  std::vector<std::pair<std::string, std::string>> first_row;
};

// The item columns that "PUT items" and "POST items" return after a leading ID.
inline const Strings kItemColumns = {"Itemref", "Barcode", "Type", "SerialNo", "Notes"};
inline const Strings kDeviceColumns = {"Idx", "xUserID", "DeviceID", "NotificationToken"};
inline const Strings kName2Columns = {"NameCounter", "Fullname",  "SURNAME", "FORENAME", "Nickname", "Address1",
                                      "Address2",    "Address3",  "Town",    "County",   "Country",  "Postcode",
                                      "Telephone",   "Facsimile", "Mobile",  "EMAIL"};
// Built from kCompanyColumns, so it has to stay below that definition to be initialised after it.
inline const Strings kCompanyTableColumns = Concat({"CompanyCounter"}, kCompanyColumns);

// Gives each column its own text, such as "new Cellular" for Cellular, so a value that lands in
// the wrong column can be told apart. RegNumber gets none because the values must match the
// template's parameters exactly.
inline Values CompanyValues() {
  Values values{{"ID", "2"}};
  for (const std::string& c : kCompanyColumns) {
    if (c != "RegNumber") values.emplace_back(c, "new " + c);  // the update leaves it
  }
  return values;
}

// Builds the table afresh on each call. `first_row` names only the columns worth checking, while
// `columns` lists the complete result.
inline std::vector<TemplateCase> TemplateCases() {
  // The POST cases expect the next free key of the fixture: three companies give the new one ID 4,
  // and two people give ID 3. In "PUT person" the Fullname stays "Ann Smith" although SURNAME
  // becomes "Smythe", since no value is passed for it. Parameter names such as NICKNAME may differ
  // in case from the column, but the expected column names may not.
  return {
      {"GET Item",
       {},
       {"Barcode", "Description", "Description1", "McDescription", "SerialNo", "Notes"},
       1,
       {{"Barcode", "BC-123"},
        {"Description", "Tower 5m"},
        {"Description1", "Scaffold towers"},
        {"McDescription", "Access"}}},
      {"GET Items", {}, {"ID", "Barcode"}, 3, {{"ID", "123"}, {"Barcode", "BC-123"}}},
      {"GET MasterCategories",
       {},
       {"ID", "Description", "SortOrder"},
       2,
       {{"ID", "1"}, {"Description", "Access"}, {"SortOrder", "2"}}},
      {"GET mobiledevice",
       {{"DeviceID", "dev-1"}},
       Concat({"ID"}, kDeviceColumns),
       1,
       {{"ID", "1"}, {"NotificationToken", "tok-1"}}},
      {"GET Companies", {}, {"ID", "CompanyName", "MainTelephone", "EmailAddress"}, 3, {{"CompanyName", "Acme Hire"}}},
      {"GET CompanyContacts",
       {{"CompanyID", "1"}},
       {"ID", "Fullname", "Company", "Person", "TelephoneNumber", "Position", "Email", "MainContact", "MobileNumber"},
       1,
       {{"ID", "1"}, {"Fullname", "Ann Smith"}, {"Position", "Buyer"}, {"MainContact", "1"}}},
      {"GET People", {}, {"ID", "Fullname", "Telephone", "Mobile", "EMAIL"}, 2, {{"Fullname", "Ann Smith"}}},
      {"GET Company",
       {{"CompanyID", "2"}},
       Concat({"ID"}, kCompanyColumns),
       1,
       {{"ID", "2"}, {"CompanyName", "O'Neil Plant"}}},
      {"GET Person",
       {{"ID", "2"}},
       {"ID", "SURNAME", "FORENAME", "Nickname", "Address1", "Address2", "Address3", "Town", "County", "Country",
        "Postcode", "Telephone", "Facsimile", "Mobile", "EMAIL"},
       1,
       {{"ID", "2"}, {"FORENAME", "Bob"}}},
      {"PUT items",
       {{"Barcode", "BC-NEW"}, {"ID", "124"}},
       Concat({"ID"}, kItemColumns),
       1,
       {{"ID", "124"}, {"Barcode", "BC-NEW"}}},
      {"PUT mobiledevice",
       {{"DeviceID", "dev-1"}, {"NotificationToken", "tok-2"}},
       Concat({"ID"}, kDeviceColumns),
       1,
       {{"DeviceID", "dev-1"}, {"NotificationToken", "tok-2"}}},
      {"PUT company",
       CompanyValues(),
       Concat({"ID"}, kCompanyTableColumns),
       1,
       {{"ID", "2"}, {"CompanyName", "new CompanyName"}, {"Cellular", "new Cellular"}, {"RegNumber", ""}}},
      {"PUT person",
       {{"ID", "1"},
        {"SURNAME", "Smythe"},
        {"FORENAME", "Anne"},
        {"NICKNAME", "A"},
        {"ADDRESS1", "1 Road"},
        {"ADDRESS2", ""},
        {"ADDRESS3", ""},
        {"TOWN", "Leeds"},
        {"COUNTY", "Yorks"},
        {"COUNTRY", "UK"},
        {"POSTCODE", "LS1"},
        {"TELEPHONE", "02 9"},
        {"MOBILE", "07 9"},
        {"EMAIL", "anne@x.example"}},
       Concat({"ID"}, kName2Columns),
       1,
       {{"ID", "1"}, {"SURNAME", "Smythe"}, {"Fullname", "Ann Smith"}, {"EMAIL", "anne@x.example"}}},
      {"POST items",
       {{"Barcode", "BC-POSTED"}},
       Concat({"ID"}, kItemColumns),
       1,
       {{"ID", "126"}, {"Itemref", "126"}, {"Barcode", "BC-POSTED"}}},
      {"POST mobiledevice",
       {{"DeviceID", "dev-2"}, {"NotificationToken", "t"}, {"UserID", "9"}},
       Concat({"ID"}, kDeviceColumns),
       1,
       {{"ID", "2"}, {"xUserID", "9"}, {"DeviceID", "dev-2"}}},
      {"POST company", {}, Concat({"ID"}, kCompanyTableColumns), 1, {{"ID", "4"}, {"CompanyName", "New"}}},
      {"POST person", {}, Concat({"ID"}, kName2Columns), 1, {{"ID", "3"}, {"FORENAME", "New"}}},
  };
}

// Shows a case by its key in test messages, in place of the bytes of the struct.
inline void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.key; }

}  // namespace vlqz::sql::fixtures

#endif  // VLQZ_PLATFORM_DB_SQL_TEMPLATE_CASES_H_
