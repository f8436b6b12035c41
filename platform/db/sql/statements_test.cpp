/*
 * Pins down where a script is cut, which statements count as returning rows, and how names and
 * texts are quoted. The splitting tests go through a small helper that turns views into owned
 * strings, so whole lists can be compared at once. The row classification runs from a case table,
 * the quoting from local arrays.
 */
#include "platform/db/sql/statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/test_case_name.h"

namespace vlqz::sql {
namespace {

// The views point into `script`, so they are copied while it is still alive.
std::vector<std::string> Split(std::string_view script) {
  std::vector<std::string> out;
  for (std::string_view s : SplitStatements(script)) out.emplace_back(s);
  return out;
}

using Strings = std::vector<std::string>;

TEST(SplitStatements, SplitsAtTopLevelSemicolons) {
  // The blank after the first ";" belongs to the second statement, and the final ";" adds no empty
  // one. The parentheses around Strings{...} keep the macro from splitting its arguments at the
  // commas inside the braces.
  EXPECT_EQ(Split("UPDATE t SET a = 1; SELECT * FROM t;"), (Strings{"UPDATE t SET a = 1", " SELECT * FROM t"}));
  EXPECT_EQ(Split("SELECT 1"), (Strings{"SELECT 1"}));
}

TEST(SplitStatements, IgnoresSemicolonsInStringsIdentifiersAndComments) {
  EXPECT_EQ(Split("SELECT ';' AS \"a;b\" /* ; */ -- ;\nFROM t; SELECT 2"),
            (Strings{"SELECT ';' AS \"a;b\" /* ; */ -- ;\nFROM t", " SELECT 2"}));
}

TEST(SplitStatements, DropsEmptyStatementsButKeepsLeadingComments) {
  EXPECT_EQ(Split(";;  ;\r\n"), Strings{});
  EXPECT_EQ(Split(""), Strings{});
  // The header comment stays with its DELETE, while the text after the ";" holds only blanks and a
  // comment and is dropped.
  EXPECT_EQ(Split("/* <Params>\r\nID=ftInteger\r\n</Params> */\r\nDELETE FROM t; \r\n-- end\r\n"),
            (Strings{"/* <Params>\r\nID=ftInteger\r\n</Params> */\r\nDELETE FROM t"}));
  // A comment alone between two semicolons is not a statement.
  EXPECT_EQ(Split("SELECT 1; /* nothing */ ; SELECT 2"), (Strings{"SELECT 1", " SELECT 2"}));
}

TEST(SplitStatements, UnterminatedStringSwallowsTheRest) {
  EXPECT_EQ(Split("SELECT 'a; SELECT 2"), (Strings{"SELECT 'a; SELECT 2"}));
}

struct RowsCase {
  const char* sql;
  bool returns_rows;
};

// PrintToString escapes line breaks, so SQL spanning several lines is reported on one.
void PrintTo(const RowsCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.sql)); }

class ReturnsRowsCases : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ReturnsRowsCases, Classifies) {
  EXPECT_EQ(ReturnsRows(GetParam().sql), GetParam().returns_rows) << GetParam().sql;
}

// After WITH the main statement decides: the SELECT inside "a AS (...)" does not make a DELETE or
// INSERT return rows. A quoted "SELECT" is a name, not a keyword.
INSTANTIATE_TEST_SUITE_P(
    Statements, ReturnsRowsCases,
    ::testing::Values(RowsCase{"SELECT 1", true}, RowsCase{"  /* <Params> */ -- x\r\n select * from t", true},
                      RowsCase{"(SELECT 1) UNION (SELECT 2)", true}, RowsCase{"VALUES (1), (2)", true},
                      RowsCase{"WITH a AS (SELECT 1 AS x), b(y) AS (SELECT 2) SELECT * FROM a, b", true},
                      RowsCase{"WITH a AS (SELECT 1) DELETE FROM t WHERE x IN (SELECT * FROM a)", false},
                      RowsCase{"WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a", false},
                      RowsCase{"INSERT INTO t SELECT * FROM u", false},
                      RowsCase{"UPDATE item SET barcode = :Barcode WHERE itemref = :ID", false},
                      RowsCase{"\"SELECT\"", false}, RowsCase{"/* SELECT */", false}, RowsCase{"", false},
                      RowsCase{"WITH", false}),
    [](const auto& info) { return vlqz::testing::CaseNameFromText(info.index, info.param.sql); });

TEST(QuoteName, QuotesAndDoublesInnerQuotes) {
  const struct {
    std::string_view name;
    std::string quoted;
  } cases[] = {
      {"Item", "\"Item\""}, {"", "\"\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},   {"it's", "\"it's\""},  // a single quote needs nothing
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteName(c.name), c.quoted) << c.name;
}

// Two single quotes become six: each is doubled, giving four, and the enclosing pair is added.
TEST(QuoteText, QuotesAndDoublesInnerSingleQuotes) {
  const struct {
    std::string_view text;
    std::string quoted;
  } cases[] = {
      {"pass", "'pass'"},
      {"", "''"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      {"say \"hi\"", "'say \"hi\"'"},  // a double quote needs nothing
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace vlqz::sql
