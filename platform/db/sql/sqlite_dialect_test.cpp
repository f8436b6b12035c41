/*
 * Compares translated SQL text with the expected text. Each row of a case table runs as a test of
 * its own: the suite hands the row to the test body through GetParam(), and the row's own data
 * supplies the test's name. Since the expected text spells out blanks, line breaks and comments, a
 * change in layout fails just as a wrong rewrite does. Random mixes of SQL fragments then go
 * through the same translation to show that malformed input is survived. Row limiting has its own
 * table, plus a check that negative numbers are refused.
 */
#include "platform/db/sql/sqlite_dialect.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/error.h"
#include "base/test_case_name.h"

namespace vlqz::sql {
namespace {

// The name becomes part of the GoogleTest test name, so it must be unique in the table and hold
// only letters, digits and underscores. The pointers refer to string literals, which live as long
// as the program.
struct Case {
  const char* name;
  const char* in;
  const char* out;
};

// GoogleTest finds this overload through the namespace of Case, so it has to stay beside the type.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TranslateCases : public ::testing::TestWithParam<Case> {};

// The result is a std::string, so the comparison with the const char* goes by content, not by
// address.
TEST_P(TranslateCases, Translates) { EXPECT_EQ(TranslateForSqlite(GetParam().in), GetParam().out); }

// Cases come in pairs around a rule. TOP 10,20 starts at row 20 counted from 1, hence OFFSET 19,
// while start rows 1 and 0 both give OFFSET 0. The value of :m is unknown during translation, so
// the subtraction is written into the SQL. In "c = NOT TRUE" the token before NOT is "=", not IS,
// so TRUE becomes 1, whereas "IS NOT false" stays.
INSTANTIATE_TEST_SUITE_P(
    Dialect, TranslateCases,
    ::testing::Values(
        Case{"PlainTextUntouched",
             " SELECT ItemRef as ID, Barcode as Barcode FROM \"item\"\r\n  WHERE x = :ID -- c\r\n",
             " SELECT ItemRef as ID, Barcode as Barcode FROM \"item\"\r\n  WHERE x = :ID -- c\r\n"},
        Case{"GuidUpperCased", "where APIKey = GUID'{6f9619ff-8b86-d011-b42d-00c04fc964ff}';",
             "where APIKey = '{6F9619FF-8B86-D011-B42D-00C04FC964FF}';"},
        Case{"GuidAnyCaseWithBlank", "x = guid '{a}'", "x = '{A}'"},
        Case{"GuidBracesAdded", "x = GUID'6f9619ff-8b86-d011-b42d-00c04fc964ff'",
             "x = '{6F9619FF-8B86-D011-B42D-00C04FC964FF}'"},
        Case{"GuidColumnLeftAlone", "SELECT t.GUID, GUID FROM t WHERE GUID = 'a'",
             "SELECT t.GUID, GUID FROM t WHERE GUID = 'a'"},
        Case{"GuidUnterminatedLeftAlone", "x = GUID'{a", "x = GUID'{a"},
        Case{"LastAutoInc", "WHERE itemref = (SELECT LASTAUTOINC FROM #dummy);",
             "WHERE itemref = (SELECT last_insert_rowid());"},
        Case{"LastAutoIncSpacingAndCase", "Idx =  ( select\r\n LastAutoInc /* k */ from   #DUMMY )",
             "Idx =  ( SELECT last_insert_rowid() )"},
        Case{"LastAutoIncStandalone", "SELECT LASTAUTOINC FROM #dummy", "SELECT last_insert_rowid() AS LASTAUTOINC"},
        Case{"LastAutoIncOtherTableUntouched", "(SELECT LASTAUTOINC FROM #other)", "(SELECT LASTAUTOINC FROM #other)"},
        Case{"Top", "SELECT TOP 5 * FROM t ORDER BY a", "SELECT * FROM t ORDER BY a LIMIT 5"},
        Case{"TopStartRow", "SELECT TOP 10,20 * FROM (SELECT a FROM t) AS Q",
             "SELECT * FROM (SELECT a FROM t) AS Q LIMIT 10 OFFSET 19"},
        Case{"TopStartRowOneOrBelow", "select top 10 , 1 a from t; select top 3,0 b from u",
             "select a from t LIMIT 10 OFFSET 0; select b from u LIMIT 3 OFFSET 0"},
        Case{"TopBeforeTrailingCommentAndSemicolon", "SELECT TOP 2 a FROM t -- two\r\n;\r\n",
             "SELECT a FROM t LIMIT 2 -- two\r\n;\r\n"},
        Case{"TopInSubquery", "SELECT * FROM (SELECT TOP 2 a FROM t ORDER BY (a)) q WHERE b",
             "SELECT * FROM (SELECT a FROM t ORDER BY (a) LIMIT 2) q WHERE b"},
        Case{"TopNested", "SELECT TOP 1 * FROM (SELECT TOP 2 a FROM t)",
             "SELECT * FROM (SELECT a FROM t LIMIT 2) LIMIT 1"},
        Case{"TopAfterDistinct", "SELECT DISTINCT TOP 3 a FROM t", "SELECT DISTINCT a FROM t LIMIT 3"},
        Case{"TopParameters", "SELECT TOP :n,:m a FROM t", "SELECT a FROM t LIMIT :n OFFSET (:m) - 1"},
        Case{"TopAtEnd", "SELECT TOP 5 ", "SELECT  LIMIT 5 "},
        Case{"TopColumnUntouched", "SELECT top FROM t", "SELECT top FROM t"},
        Case{"Booleans", "UPDATE t SET Posted = TRUE WHERE Done = false AND 'TRUE' <> \"FALSE\"",
             "UPDATE t SET Posted = 1 WHERE Done = 0 AND 'TRUE' <> \"FALSE\""},
        Case{"BooleansAfterIsKept", "WHERE a IS TRUE AND b IS NOT false AND c = NOT TRUE",
             "WHERE a IS TRUE AND b IS NOT false AND c = NOT 1"},
        Case{"BooleanNamesLeftAlone", "SELECT t.True, x AS False FROM t", "SELECT t.True, x AS False FROM t"},
        Case{"CountFound", "SELECT count(*) = 1 as Found FROM \"Users\" where apikey = :apikey",
             "SELECT count(*) = 1 as Found FROM \"Users\" where apikey = :apikey"},
        Case{"CommentsAndStringsUntouched", "/* TRUE GUID'{a}' TOP 1 */ SELECT 'SELECT TOP 1 TRUE', -- FALSE\n 1",
             "/* TRUE GUID'{a}' TOP 1 */ SELECT 'SELECT TOP 1 TRUE', -- FALSE\n 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixed seed makes each run produce the same inputs, so a failure can be repeated.
TEST(TranslateForSqlite, ArbitraryBytesDoNotCrash) {
  std::mt19937 rng(7);
  // Quotes and comment marks are separate pieces, so they often stay unclosed. Pieces without a
  // trailing blank can join the next one: "GUID" followed by "'" starts a GUID literal.
  const char* words[] = {"SELECT ", "TOP ",         "1",     ",",      "(",  ")",  ";",  "GUID", "'", "\"",
                         "TRUE",    "LASTAUTOINC ", "FROM ", "#dummy", "/*", "*/", "--", "\n",   " ", ":p"};
  for (int round = 0; round < 3000; ++round) {
    std::string sql;
    // Between 0 and 15 pieces, so empty text is tried as well.
    const int n = static_cast<int>(rng() % 16);
    for (int i = 0; i < n; ++i) {
      // About one piece in eight is a single byte from the whole range 0 to 255, NUL included.
      if (rng() % 8 == 0) {
        sql += static_cast<char>(rng() % 256);
      } else {
        sql += words[rng() % std::size(words)];
      }
    }
    const std::string out = TranslateForSqlite(sql);
    // Without any construct to translate the text comes back unchanged.
    if (sql.find_first_of("GTFLgtfl") == std::string::npos) {
      // The letters are the initials of GUID, TOP, TRUE, FALSE and LASTAUTOINC in both cases.
      // "SELECT" and "FROM" contain some of them too, so texts with those words are only required
      // to return.
      EXPECT_EQ(out, sql);
    }
  }
}

struct LimitCase {
  const char* in;
  std::int64_t count;
  std::int64_t offset;
  const char* out;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.in; }

class ApplyLimitCases : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ApplyLimitCases, AppendsAfterTheLastMeaningfulToken) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(ApplyLimit(c.in, c.count, c.offset), c.out);
}

// In the second case the last token that counts is "a", so the limit goes before the ";" and the
// comment stays last. In the third, the ";" in quotes is part of a string and the one in the
// comment is trivia, so neither affects the position after "t".
INSTANTIATE_TEST_SUITE_P(Paging, ApplyLimitCases,
                         ::testing::Values(LimitCase{"SELECT * FROM t", 10, 20, "SELECT * FROM t LIMIT 10 OFFSET 20"},
                                           LimitCase{"SELECT * FROM t ORDER BY a; -- last\r\n", 1, 0,
                                                     "SELECT * FROM t ORDER BY a LIMIT 1 OFFSET 0; -- last\r\n"},
                                           LimitCase{"SELECT ';' FROM t /* ; */", 5, 5,
                                                     "SELECT ';' FROM t LIMIT 5 OFFSET 5 /* ; */"}),
                         [](const auto& info) { return vlqz::testing::CaseNameFromText(info.index, info.param.in); });

// One negative argument is enough for a refusal, so each is tried with a valid partner. Zero is
// accepted, as the offset 0 in the table above shows.
TEST(ApplyLimit, RefusesNegativeNumbers) {
  EXPECT_THROW(ApplyLimit("SELECT 1", -1, 0), vlqz::Error);
  EXPECT_THROW(ApplyLimit("SELECT 1", 1, -1), vlqz::Error);
}

}  // namespace
}  // namespace vlqz::sql
