/*
 * Checks the rewritten statements both as text and by running them on an in-memory SQLite
 * database. Db seeds 35 companies whose names and phone prefixes follow from their ids, translates
 * each query from the stored dialect and binds parameters by name. A table of filter cases goes
 * through one parameterised test; the remaining tests cover ambiguous fields, kept headers and
 * parameters, paging, counting and refused text. The expected ids and totals are worked out from
 * the seed loop, so a change there means recalculating them.
 */
#include "api/sql/query_rewriter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/db/sql/sqlite_dialect.h"

namespace vlqz::api {
namespace {

// The alias ID hides CompanyCounter, which lets the cases show that a field is looked up by source
// name while the condition must use the output name.
constexpr const char* kTemplate = "SELECT CompanyCounter as ID, CompanyName, MainTelephone, EmailAddress from Company";

// What an engine reports for kTemplate's result.
const std::vector<ResultColumn> kColumns = {
    {"ID", "Company", "CompanyCounter"},
    {"CompanyName", "Company", "CompanyName"},
    {"MainTelephone", "Company", "MainTelephone"},
    {"EmailAddress", "Company", "EmailAddress"},
};

// An in-memory database with 35 companies, running stored-dialect SQL.
class Db {
 public:
  Db() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec(
        "CREATE TABLE Company (CompanyCounter INTEGER PRIMARY KEY, CompanyName TEXT, "
        "MainTelephone TEXT, EmailAddress TEXT)");
    for (int i = 1; i <= 35; ++i) {
      // Ids 1 to 3 share a prefix, 4 and 5 contain an apostrophe, 5 also a literal percent sign,
      // and 6 to 35 are the 30 names that "Company%" finds.
      std::string name = i <= 3   ? "Acme " + std::to_string(i)
                         : i == 4 ? "O'Neil Hire"
                         : i == 5 ? "O'Neil% Tools"
                                  : "Company " + std::to_string(i);
      // Odd ids get prefix "01" and even ones "02": id 7 has "011007". That makes 18 odd and 17
      // even rows, which the filtered count and page tests rely on.
      std::string phone = (i % 2 ? "01" : "02") + std::to_string(1000 + i);
      Exec("INSERT INTO Company VALUES (" + std::to_string(i) + ", '" + Escape(name) + "', '" + phone + "', 'c" +
           std::to_string(i) + "@example.com')");
    }
  }
  ~Db() { sqlite3_close(db_); }

  struct Result {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
  };

  // Runs stored-dialect `sql` (translated, as the engine does), binding
  // `params` by name.
  Result Query(const std::string& sql, const std::map<std::string, std::string>& params = {}) {
    std::string translated = sql::TranslateForSqlite(sql);
    // SQLite leaves this null when preparing fails, so the early return has nothing to finalize.
    sqlite3_stmt* stmt = nullptr;
    Result r;
    if (sqlite3_prepare_v2(db_, translated.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << translated;
      return r;
    }
    // Catches a parameter lost in the rewriting as well as one the caller did not supply, which
    // SQLite would silently treat as NULL.
    EXPECT_EQ(sqlite3_bind_parameter_count(stmt), static_cast<int>(params.size())) << translated;
    for (const auto& [name, value] : params) {
      // SQLite's names include the prefix, so ":" is put back here; an unknown name gives index 0.
      int index = sqlite3_bind_parameter_index(stmt, (":" + name).c_str());
      EXPECT_GT(index, 0) << name;
      // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the
      // lifetime of `value`.
      sqlite3_bind_text(stmt, index, value.c_str(), -1, SQLITE_TRANSIENT);
    }
    // Read before the first step, so a result without rows still reports its columns; the filter
    // test compares them even when no id matches.
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) r.columns.push_back(sqlite3_column_name(stmt, i));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        auto text = sqlite3_column_text(stmt, i);
        // SQLite returns a null pointer for SQL NULL, from which a std::string must not be built.
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      r.rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return r;
  }

  std::vector<int> Ids(const FilteredQuery& q) {
    std::map<std::string, std::string> params;
    if (q.has_param) params[q.param_name] = q.param_value;
    std::vector<int> ids;
    // Relies on the id being the first output column; std::stoi throws on text that does not start
    // with a number.
    for (const auto& row : Query(q.sql, params).rows) ids.push_back(std::stoi(row[0]));
    return ids;
  }

  int Count(const std::string& sql) { return static_cast<int>(Query(sql).rows.size()); }

 private:
  static std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      out += c;
      // Doubling the quote lets O'Neil Hire stand in the INSERT as 'O''Neil Hire'.
      if (c == '\'') out += '\'';
    }
    return out;
  }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // The message is allocated by SQLite and must go back through its own function, which accepts
    // the null left by a successful call.
    sqlite3_free(error);
  }
  sqlite3* db_ = nullptr;
};

std::vector<int> AllIds() {
  std::vector<int> ids;
  for (int i = 1; i <= 35; ++i) ids.push_back(i);
  return ids;
}

struct FilterCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<int> ids;  // expected rows; AllIds() means unfiltered
  // Kept apart from `ids` because a condition can apply and still exclude nothing: Not_Equal(-1)
  // changes the text but yields all 35 rows.
  bool filtered;         // whether the SQL text changes
};

class FilterOnDatabase : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterOnDatabase, YieldsTheRowsThatMeetTheCondition) {
  Db db;
  const FilterCase& c = GetParam();
  FilteredQuery q = FilterQuery(kTemplate, c.lines, kColumns);
  if (!c.filtered) {
    // A refused filter must leave the text identical, not merely equivalent.
    EXPECT_EQ(q.sql, kTemplate);
    EXPECT_FALSE(q.has_param);
  } else {
    EXPECT_NE(q.sql, kTemplate);
  }
  EXPECT_EQ(db.Ids(q), c.ids);
  // The same columns in the same order as the unfiltered statement.
  EXPECT_EQ(db.Query(q.sql, q.has_param ? std::map<std::string, std::string>{{q.param_name, q.param_value}}
                                        : std::map<std::string, std::string>{})
                .columns,
            (std::vector<std::string>{"ID", "CompanyName", "MainTelephone", "EmailAddress"}));
}

std::vector<int> Without(int id) {
  auto ids = AllIds();
  // Ids count from 1 and positions from 0, so id 7 is erased at index 6. Valid for ids 1 to 35.
  ids.erase(ids.begin() + id - 1);
  return ids;
}

std::vector<int> OddFrom(int first) {
  std::vector<int> ids;
  // Steps of two keep the parity of `first`; OddFrom(1) gives the 18 ids whose phone starts with
  // "01".
  for (int i = first; i <= 35; i += 2) ids.push_back(i);
  return ids;
}

// LikeSpliceIsJustAValue counts as filtered with no rows: its text is bound whole and equals no
// name. The Not_Equal splices are refused because their values are not one literal: "7 OR 1=1" has
// too many tokens, "'a" is unterminated, and the empty value has none. In
// TwoLinesOnlyTheLastApplies the name condition is ignored, so the odd ids remain. The last
// argument names each test after its case, so case names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterOnDatabase,
    ::testing::Values(
        FilterCase{"LikePrefix", {"CompanyName=Like(Acme%)"}, {1, 2, 3}, true},
        FilterCase{"LikeIgnoresOperatorCase", {"companyname=LIKE(Acme 2)"}, {2}, true},
        FilterCase{"LikeApostropheLiteral", {"CompanyName=Like(O'Neil%)"}, {4, 5}, true},
        FilterCase{"LikeApostropheExact", {"CompanyName=Like(O'Neil Hire)"}, {4}, true},
        FilterCase{"LikeSpliceIsJustAValue", {"CompanyName=Like(x' OR 1=1 --)"}, {}, true},
        FilterCase{"NotEqualNumberOnSourceColumn", {"CompanyCounter=Not_Equal(7)"}, Without(7), true},
        FilterCase{"NotEqualNegativeNumber", {"CompanyCounter=not_equal(-1)"}, AllIds(), true},
        FilterCase{"NotEqualQuotedText", {"CompanyName=Not_Equal('O''Neil Hire')"}, Without(4), true},
        FilterCase{"NotEqualOnAliasIsUnfiltered", {"ID=Not_Equal(7)"}, AllIds(), false},
        FilterCase{"TwoLinesOnlyTheLastApplies", {"CompanyName=Like(A%)", "MainTelephone=Like(01%)"}, OddFrom(1), true},
        FilterCase{
            "LastLineWithoutParenthesisMeansNoFilter", {"CompanyName=Like(A%)", "MainTelephone=Like"}, AllIds(), false},
        FilterCase{"LinesWithoutEqualsDoNotCount", {"CompanyName=Like(Acme 1)", "just text"}, {1}, true},
        FilterCase{"UnknownOperator", {"CompanyName=Equal(Acme)"}, AllIds(), false},
        FilterCase{"UnknownColumn", {"Nope=Like(A%)"}, AllIds(), false}, FilterCase{"NoLines", {}, AllIds(), false},
        // Splice attempts through a Not_Equal value add nothing.
        FilterCase{"SpliceOr", {"CompanyCounter=Not_Equal(7 OR 1=1)"}, AllIds(), false},
        FilterCase{"SpliceDrop", {"CompanyCounter=Not_Equal(7; DROP TABLE Company)"}, AllIds(), false},
        FilterCase{"SpliceComment", {"CompanyCounter=Not_Equal(7 --)"}, AllIds(), false},
        FilterCase{"SpliceAfterString", {"CompanyName=Not_Equal('a' OR 'b'='b')"}, AllIds(), false},
        FilterCase{"SpliceUnclosedString", {"CompanyName=Not_Equal('a)"}, AllIds(), false},
        FilterCase{
            "SpliceSubquery", {"CompanyCounter=Not_Equal(7 UNION SELECT 1,2,3,4 FROM Company)"}, AllIds(), false},
        FilterCase{"EmptyValue", {"CompanyCounter=Not_Equal()"}, AllIds(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilterQuery, ComputedColumnIsFoundByItsName) {
  Db db;
  const std::string sql = "SELECT CompanyCounter, Upper(CompanyName) AS Shout FROM Company";
  // Shout has an empty source column, so the lookup falls back to its output name, ignoring case.
  std::vector<ResultColumn> columns = {{"CompanyCounter", "Company", "CompanyCounter"}, {"Shout", "", ""}};
  FilteredQuery q = FilterQuery(sql, {"shout=Like(ACME%)"}, columns);
  EXPECT_EQ(db.Ids(q), (std::vector<int>{1, 2, 3}));
}

TEST(FilterQuery, AmbiguousFieldOrUnparsableSqlIsUnfiltered) {
  // The source names differ only in case, so the field "Name" matches both columns and is refused
  // as ambiguous.
  std::vector<ResultColumn> twice = {{"A", "T", "Name"}, {"B", "U", "name"}};
  EXPECT_EQ(FilterQuery("SELECT a.Name AS A, b.Name AS B FROM T a, U b", {"Name=Like(x)"}, twice).sql,
            "SELECT a.Name AS A, b.Name AS B FROM T a, U b");
  // The filter line is valid for kColumns, so only the SQL can cause the refusal: a second
  // statement, an open string, a statement without rows, an open parenthesis.
  for (const char* bad :
       {"SELECT * FROM Company; DELETE FROM Company", "SELECT 'open", "DELETE FROM Company", "SELECT (1"}) {
    FilteredQuery q = FilterQuery(bad, {"CompanyName=Like(A%)"}, kColumns);
    EXPECT_EQ(q.sql, bad);
    EXPECT_FALSE(q.has_param);
  }
}

TEST(FilterQuery, KeepsTheStatementsOwnParametersAndHeader) {
  // The leading comment belongs to the statement and is kept; the final ";" and the comment after
  // it are cut.
  const std::string sql =
      "/* <Params>\nID=ftInteger\n</Params> */\nSELECT * FROM Company WHERE CompanyCounter > :ID; -- done";
  FilteredQuery q = FilterQuery(sql, {"CompanyName=Like(Company%)"}, kColumns);
  EXPECT_EQ(q.sql,
            "SELECT * FROM (/* <Params>\nID=ftInteger\n</Params> */\nSELECT * FROM Company WHERE "
            "CompanyCounter > :ID) AS Q WHERE Q.\"CompanyName\" LIKE :__FilterValue");
  EXPECT_EQ(q.param_name, "__FilterValue");
  EXPECT_EQ(q.param_value, "Company%");
  Db db;
  // "30" is bound as text, but SQLite compares it as a number against the INTEGER column. Ids 31
  // to 35 remain, all named "Company n", hence 5 rows.
  auto rows = db.Query(q.sql, {{"ID", "30"}, {q.param_name, q.param_value}}).rows;
  EXPECT_EQ(rows.size(), 5u);
}

TEST(SplitFilterLines, SplitsAtAnyLineBreak) {
  // "c" and "d" are kept although they have no "=": splitting does not judge lines, FilterQuery
  // skips them later.
  EXPECT_EQ(SplitFilterLines("a=Like(x)\r\nb=Like(y)\rc\n\nd"),
            (std::vector<std::string>{"a=Like(x)", "b=Like(y)", "c", "d"}));
  EXPECT_TRUE(SplitFilterLines("").empty());
}

TEST(Paging, WindowNumbers) {
  struct Case {
    int page, size;
    std::int64_t count, first_row;
  };
  // Page 2 of size 0 becomes size 1 and starts at row 2. The last case needs 64 bits for its first
  // row, and the LL suffix keeps the expected value from overflowing too.
  for (const Case& c :
       {Case{3, 10, 10, 21}, Case{1, 10, 10, 1}, Case{0, 10, 10, 1}, Case{-4, 10, 10, 1}, Case{2, 0, 1, 2},
        Case{1, -3, 1, 1}, Case{5, 1, 1, 5}, Case{2147483647, 2147483647, 2147483647, 2147483646LL * 2147483647 + 1}}) {
    PageWindow w = ComputePage(c.page, c.size);
    EXPECT_EQ(w.count, c.count) << c.page << "/" << c.size;
    EXPECT_EQ(w.first_row, c.first_row) << c.page << "/" << c.size;
    EXPECT_EQ(w.offset(), c.first_row - 1);
  }
  EXPECT_EQ(GetRecordSubSetQuery("SELECT * FROM Company;", 3, 10),
            "SELECT TOP 10,21 * FROM (SELECT * FROM Company) AS Q");
}

TEST(Paging, PagesOneToFourCoverEveryRowOnceAndTheCountIs35) {
  Db db;
  // Each page is a separate query, so without a fixed order rows could repeat or go missing
  // between pages.
  const std::string sql = std::string(kTemplate) + " ORDER BY CompanyCounter";
  std::multiset<int> seen;
  std::vector<std::size_t> sizes;
  for (int page = 1; page <= 4; ++page) {
    auto rows = db.Query(GetRecordSubSetQuery(sql, page, 10)).rows;
    sizes.push_back(rows.size());
    for (const auto& row : rows) seen.insert(std::stoi(row[0]));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 10, 5}));
  // The set's size shows that no id is missing; the multiset's size, also 35, shows that none came
  // twice.
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 35u);
  EXPECT_EQ(seen.size(), 35u);
  // Page 5 would start at row 41, past the end, and must give no rows instead of an error.
  EXPECT_TRUE(db.Query(GetRecordSubSetQuery(sql, 5, 10)).rows.empty());

  auto count = db.Query(GetRecordCountQuery(sql));
  EXPECT_EQ(count.columns, (std::vector<std::string>{"__Counter"}));
  ASSERT_EQ(count.rows.size(), 1u);
  EXPECT_EQ(count.rows[0][0], "35");
}

TEST(Paging, NeutralWindowWithApplyLimitGivesTheSamePage) {
  Db db;
  const std::string sql = std::string(kTemplate) + " ORDER BY CompanyCounter";
  PageWindow w = ComputePage(3, 10);
  // The window's first row 21 becomes offset 20, as ApplyLimit takes the number of rows to skip.
  auto via_limit = db.Query(sql::ApplyLimit(sql, w.count, w.offset())).rows;
  EXPECT_EQ(via_limit, db.Query(GetRecordSubSetQuery(sql, 3, 10)).rows);
  ASSERT_EQ(via_limit.size(), 10u);
  EXPECT_EQ(via_limit.front()[0], "21");
}

TEST(Paging, PageSizeZeroGivesOneRowPerPageAndPageZeroIsPageOne) {
  Db db;
  const std::string sql = std::string(kTemplate) + " ORDER BY CompanyCounter";
  // Returns the ids of one page, taken from the first column.
  auto row_of = [&](int page, int size) {
    auto rows = db.Query(GetRecordSubSetQuery(sql, page, size)).rows;
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r[0]);
    return ids;
  };
  EXPECT_EQ(row_of(1, 0), std::vector<std::string>{"1"});
  EXPECT_EQ(row_of(2, 0), std::vector<std::string>{"2"});
  EXPECT_EQ(row_of(0, 3), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(CountAndPage, WorkOnAFilteredStatementWithItsParameter) {
  Db db;
  FilteredQuery q =
      FilterQuery(std::string(kTemplate) + " ORDER BY CompanyCounter", {"MainTelephone=Like(01%)"}, kColumns);
  ASSERT_TRUE(q.has_param);
  // The count wraps a statement that is already wrapped, so the parameter now sits two levels deep
  // and must still be bound.
  auto count = db.Query(GetRecordCountQuery(q.sql), {{q.param_name, q.param_value}}).rows;
  EXPECT_EQ(count[0][0], "18");
  auto page2 = db.Query(GetRecordSubSetQuery(q.sql, 2, 10), {{q.param_name, q.param_value}}).rows;
  // Of the 18 matching rows, page 1 takes ten and leaves 8.
  EXPECT_EQ(page2.size(), 8u);
}

TEST(CountAndPage, TextThatDoesNotParseFails) {
  // The last two texts hold no statement at all. Both functions obtain the statement through the
  // same check, so they must refuse the same texts.
  for (const char* bad : {"SELECT * FROM Company; SELECT 1", "UPDATE Company SET CompanyName = 'x'", "SELECT 'open",
                          "SELECT (1", "", "-- nothing"}) {
    EXPECT_THROW(GetRecordCountQuery(bad), SqlParseError) << bad;
    EXPECT_THROW(GetRecordSubSetQuery(bad, 1, 10), SqlParseError) << bad;
  }
}

}  // namespace
}  // namespace vlqz::api
