// Test support: what the system's own fixed statements (the login and
// stored-query lookups) return on the fixture schema (testdata/schema.sql),
// checked alike on every engine, and the test names of the template cases.
//
// `open(sql, values)` runs one statement on a fixture database and returns
// its rows: `columns` (names in order), `rows` (one entry per row) and
// `At(row, column)`, the column's text in that row (or an optional of it).
#ifndef VLQZ_PLATFORM_DB_SQL_FIXED_STATEMENT_CHECKS_H_
#define VLQZ_PLATFORM_DB_SQL_FIXED_STATEMENT_CHECKS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/db/sql/template_cases.h"

namespace vlqz::sql::fixtures {

// "GET company" -> "GET_company": a template case as a test name.
inline std::string TemplateCaseName(const ::testing::TestParamInfo<TemplateCase>& info) {
  std::string name = info.param.key;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// The login lookups read their "count(*) = 1" as 1 or 0, and an API key stored
// from a lower-case GUID literal is found by its braced upper-case text.
template <typename Open>
void ExpectLoginLookupsReadFoundAsOne(Open open) {
  const auto by_name = open(
      "SELECT count(*) = 1 as Found, ServerLoginID, ServerLoginPassword FROM \"Users\" where "
      "UPPER(username) = UPPER(:username) AND password = :password Group By "
      "ServerLoginID,ServerLoginPassword;",
      Values{{"username", "DEMO"}, {"password", "scrambled"}});
  EXPECT_EQ(by_name.columns, (Strings{"Found", "ServerLoginID", "ServerLoginPassword"}));
  ASSERT_EQ(by_name.rows.size(), 1u);
  EXPECT_EQ(by_name.At(0, "Found"), "1");
  EXPECT_EQ(by_name.At(0, "ServerLoginPassword"), "{A1B2C3D4-0001-0002-0003-000000000001}");

  const auto wrong_password = open(
      "SELECT count(*) = 1 as Found FROM \"Users\" where UPPER(username) = UPPER(:username) AND "
      "password = :password;",
      Values{{"username", "demo"}, {"password", "other"}});
  ASSERT_EQ(wrong_password.rows.size(), 1u);
  EXPECT_EQ(wrong_password.At(0, "Found"), "0");
  const auto unknown_user = open("SELECT count(*) = 1 as Found FROM \"Users\" where UPPER(username) = UPPER(:username)",
                                 Values{{"username", "nobody"}});
  ASSERT_EQ(unknown_user.rows.size(), 1u);
  EXPECT_EQ(unknown_user.At(0, "Found"), "0");

  const auto by_key = open("SELECT count(*) = 1 as Found FROM \"Users\" where APIKey = :APIKey;",
                           Values{{"APIKey", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}});
  ASSERT_EQ(by_key.rows.size(), 1u);
  EXPECT_EQ(by_key.At(0, "Found"), "1");
}

// A stored query is found by its key written as a GUID literal, with or
// without braces, in either case.
template <typename Open>
void ExpectStoredQueryLookupByGuidLiteral(Open open) {
  const auto idx = open("SELECT IDX FROM \"QBE\" where APIKey = GUID'6f9619ff-8b86-d011-b42d-00c04fc964ff';", Values{});
  ASSERT_EQ(idx.rows.size(), 1u);
  EXPECT_EQ(idx.At(0, "IDX"), "1");
  const auto all = open("SELECT * FROM QBE WHERE APIKey = GUID'{6F9619FF-8B86-D011-B42D-00C04FC964FF}';", Values{});
  EXPECT_EQ(all.columns, (Strings{"IDX", "APIKey", "QBESQL", "Callback"}));
  EXPECT_EQ(all.rows.size(), 1u);
}

}  // namespace vlqz::sql::fixtures

#endif  // VLQZ_PLATFORM_DB_SQL_FIXED_STATEMENT_CHECKS_H_
