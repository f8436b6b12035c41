#include "api/sql/sql_analyzer.h"

#include <gtest/gtest.h>

#include "api/sql/fake_catalog.h"
#include "base/test_case_name.h"

namespace vlqz::api {
namespace {

using data::TFieldType;
using enum data::TFieldType;

// Barcode exists in Item as ftString and in Order Lines as ftWideString, so a column resolved
// through the wrong table shows up as a wrong type. The space in Order Lines means a statement has
// to quote that name.
FakeCatalog Demo() {
  FakeCatalog c;
  c.Add("Company", "CompanyCounter", ftInteger)
      .Add("Company", "CompanyName", ftString)
      .Add("Company", "Created", ftDateTime)
      .Add("Company", "Active", ftBoolean)
      .Add("Item", "ItemID", ftAutoInc)
      .Add("Item", "Barcode", ftString)
      .Add("Item", "Price", ftCurrency)
      .Add("Item", "CompanyID", ftInteger)
      .Add("Order Lines", "Qty", ftSmallint)
      .Add("Order Lines", "Barcode", ftWideString);
  return c;
}

// The expected pairs are in order of first appearance, with each name spelled as it first occurs
// in the statement.
struct TypingCase {
  const char* sql;
  std::vector<std::pair<std::string, TFieldType>> expected;
};

class AnalyzerTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(AnalyzerTyping, TypesEachParameter) {
  const FakeCatalog catalog = Demo();
  SqlAnalysis a = AnalyzeSql(GetParam().sql, catalog);
  EXPECT_FALSE(a.sleep_mode);
  // Stops the test on a mismatch, because the loop below uses the index of a parameter to read the
  // expected list and could run past its end.
  ASSERT_EQ(a.params.size(), GetParam().expected.size()) << GetParam().sql;
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    // The comparison is case-sensitive, so :Id followed later by :ID must be reported as Id.
    EXPECT_EQ(a.params[i].name, GetParam().expected[i].first) << GetParam().sql;
    EXPECT_EQ(FieldTypeName(a.params[i].type), FieldTypeName(GetParam().expected[i].second))
        << GetParam().sql << " / " << a.params[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnalyzerTyping,
    ::testing::Values(
        // Each comparison operator, parameter on the right.
        TypingCase{"SELECT * FROM Company WHERE CompanyCounter = :a AND CompanyName <> :b "
                   "AND Created < :c AND Created > :d AND Created <= :e AND Created >= :f "
                   "AND CompanyCounter != :g",
                   {{"a", ftInteger},
                    {"b", ftString},
                    {"c", ftDateTime},
                    {"d", ftDateTime},
                    {"e", ftDateTime},
                    {"f", ftDateTime},
                    {"g", ftInteger}}},
        // Parameter on the left.
        TypingCase{"SELECT * FROM Company WHERE :a = CompanyCounter AND :b LIKE CompanyName",
                   {{"a", ftInteger}, {"b", ftString}}},
        TypingCase{"SELECT * FROM Item WHERE Barcode LIKE :bc OR Barcode NOT LIKE :nb",
                   {{"bc", ftString}, {"nb", ftString}}},
        TypingCase{"SELECT * FROM Item WHERE Price IN (:p1, 5, :p2) AND CompanyID NOT IN (:c)",
                   {{"p1", ftCurrency}, {"p2", ftCurrency}, {"c", ftInteger}}},
        TypingCase{"SELECT * FROM Item WHERE Price BETWEEN :lo AND :hi AND "
                   "CompanyID NOT BETWEEN 1 AND :top",
                   {{"lo", ftCurrency}, {"hi", ftCurrency}, {"top", ftInteger}}},
        TypingCase{"SELECT * FROM Item WHERE :x BETWEEN Price AND 10", {{"x", ftCurrency}}},
        // Alias forms, qualified columns, ON and HAVING.
        TypingCase{"SELECT * FROM Company c, Item AS i WHERE c.CompanyCounter = :id AND i.Barcode = :bc",
                   {{"id", ftInteger}, {"bc", ftString}}},
        TypingCase{"SELECT c.CompanyName FROM Company c JOIN Item i ON i.CompanyID = c.CompanyCounter "
                   "AND i.Price > :min GROUP BY c.CompanyName HAVING Count(*) > :n OR "
                   "c.CompanyName = :name",
                   {{"min", ftCurrency}, {"n", ftUnknown}, {"name", ftString}}},
        // The same column name in two tables: the qualifier decides,
        // unqualified the first table wins.
        TypingCase{"SELECT * FROM \"Order Lines\" o LEFT OUTER JOIN Item i ON i.Barcode = o.Barcode "
                   "WHERE o.Barcode = :ob AND i.Barcode = :ib AND Barcode = :b AND \"QTY\" = :q",
                   {{"ob", ftWideString}, {"ib", ftString}, {"b", ftWideString}, {"q", ftSmallint}}},
        // Names ignore case; quoted names work; a table name as qualifier.
        TypingCase{"select * from COMPANY where company.COMPANYNAME = :N and \"Company\".\"Active\" = :act",
                   {{"N", ftString}, {"act", ftBoolean}}},
        // Update and insert.
        TypingCase{"UPDATE Item SET Barcode = :bc, Price = :price WHERE ItemID = :id",
                   {{"bc", ftString}, {"price", ftCurrency}, {"id", ftAutoInc}}},
        TypingCase{"INSERT INTO Item (Barcode, Price, CompanyID) VALUES (:bc, Upper(:x), :cid)",
                   {{"bc", ftString}, {"x", ftUnknown}, {"cid", ftInteger}}},
        TypingCase{"/* <Params>\nBarcode=ftString\n</Params> */\n"
                   "INSERT INTO \"Order Lines\" (Qty, Barcode) VALUES (:q, :Barcode);",
                   {{"q", ftSmallint}, {"Barcode", ftWideString}}},
        // Unknown tables and columns, and parameters tied to no column.
        TypingCase{"SELECT * FROM Company WHERE Missing = :a AND Nowhere.X = :b AND "
                   "Upper(CompanyName) = :c AND :d + 1 > 2",
                   {{"a", ftUnknown}, {"b", ftUnknown}, {"c", ftUnknown}, {"d", ftUnknown}}},
        TypingCase{"SELECT * FROM Ghost WHERE CompanyName = :a", {{"a", ftUnknown}}},
        TypingCase{"SELECT :just_a_value AS V FROM Company", {{"just_a_value", ftUnknown}}},
        // A derived table has no known columns.
        TypingCase{"SELECT * FROM (SELECT CompanyName AS N FROM Company) d WHERE d.N = :n", {{"n", ftUnknown}}},
        // Order of first appearance, case-insensitive de-duplication; a later
        // appearance can type a parameter.
        TypingCase{"SELECT :Id AS x FROM Company WHERE CompanyCounter = :ID OR :b = :id",
                   {{"Id", ftInteger}, {"b", ftUnknown}}},
        // Parameters in strings, quoted identifiers and comments do not count.
        TypingCase{"SELECT ':no' AS \":nor\" FROM Company -- :neither\n"
                   "WHERE /* :nope */ CompanyName = :yes",
                   {{"yes", ftString}}}),
    [](const auto& info) { return vlqz::testing::CaseNameFromText(info.index, info.param.sql); });

TEST(AnalyzerModes, SleepModeForSeveralStatementsAndDdl) {
  const FakeCatalog catalog = Demo();
  // Two statements that would each be supported alone still give sleep mode together. The empty
  // text and the lone comment end there too, as they hold no statement.
  for (const char* sql :
       {"SELECT * FROM Company WHERE CompanyCounter = :a; DELETE FROM Item", "CREATE TABLE T (A INTEGER)",
        "ALTER TABLE Company ADD X INTEGER", "DROP TABLE Company", "", "  -- only a comment\n"}) {
    SqlAnalysis a = AnalyzeSql(sql, catalog);
    EXPECT_TRUE(a.sleep_mode) << sql;
    EXPECT_FALSE(a.valid) << sql;
    // The first text does contain :a, but sleep mode returns before any parameter is collected.
    EXPECT_TRUE(a.params.empty()) << sql;
  }
}

TEST(AnalyzerModes, ValidityFlag) {
  const FakeCatalog catalog = Demo();
  struct Case {
    const char* sql;
    bool valid;
  };
  // Each invalid text breaks one condition: an unknown table after a comma, an open string, an
  // open parenthesis or an open comment. The final semicolon of the first text does not make a
  // second statement, and #dummy is not read as a table name, so it is not looked up in the
  // catalogue.
  for (const Case& c :
       {Case{"SELECT * FROM Company WHERE CompanyCounter = :a;", true},
        Case{"DELETE FROM Item WHERE ItemID = :id", true},
        Case{"SELECT * FROM Company, Ghost WHERE CompanyCounter = :a", false},
        Case{"SELECT * FROM Company WHERE CompanyName = 'open", false},
        Case{"SELECT * FROM Company WHERE (CompanyCounter = :a", false},
        Case{"SELECT * FROM Company /* never closed", false}, Case{"SELECT LASTAUTOINC FROM #dummy", true}}) {
    SqlAnalysis a = AnalyzeSql(c.sql, catalog);
    // Invalid differs from unsupported: the malformed texts are analysed too and only lose the
    // valid flag.
    EXPECT_FALSE(a.sleep_mode) << c.sql;
    EXPECT_EQ(a.valid, c.valid) << c.sql;
  }
}

}  // namespace
}  // namespace vlqz::api
