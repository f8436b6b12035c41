// Runs the shipped SQL templates and the system's own fixed statements,
// translated, against an in-memory SQLite database: the translated text must
// prepare, bind by name and return what the dialect promises.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/sql/fixed_statement_checks.h"
#include "platform/db/sql/parameters.h"
#include "platform/db/sql/params_header.h"
#include "platform/db/sql/sqlite_dialect.h"
#include "platform/db/sql/statements.h"
#include "platform/db/sql/template_cases.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::sql {
namespace {

using fixtures::Concat;
using fixtures::LoadTemplates;
using fixtures::ReadTestFile;
using fixtures::Strings;
using fixtures::TemplateCase;
using fixtures::TemplateCases;
using fixtures::Values;

// The outcome of one statement as text. Each row holds one cell per entry of `columns`, in the
// same order; SQL NULL is nullopt and so stays distinct from an empty text.
struct Result {
  Strings columns;
  std::vector<std::vector<std::optional<std::string>>> rows;

  // The text of column `name` in row `row`.
  std::optional<std::string> At(std::size_t row, const std::string& name) const {
    // The name must match in case too, unlike in SQLite, and the first of several equal names
    // wins. An unknown column or a row past the end throws.
    const auto it = std::find(columns.begin(), columns.end(), name);
    if (it == columns.end()) throw std::runtime_error("no column " + name);
    return rows.at(row).at(static_cast<std::size_t>(it - columns.begin()));
  }
};

// Owns one in-memory database filled from schema.sql. Each object has its own, so rows written by
// one test are not seen by another. Copying is deleted because two owners would close the same
// connection.
class Database {
 public:
  Database() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("open");
    // A misspelt "quoted" identifier must fail, not turn into a string.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // The schema runs after the two switches above, so its own statements are already prepared
    // under the strict reading of double quotes.
    Run(ReadTestFile("schema.sql"), {});
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // For direct SQLite calls on this connection; the object keeps ownership, so callers must not
  // close it.
  sqlite3* handle() { return db_; }

  // Runs the statements of `script` in order, each translated on its own, with
  // the parameters bound by name ignoring case. Returns the rows of the last
  // statement that returns rows.
  Result Run(std::string_view script, const Values& values) {
    // Stays empty when no statement returns rows. For "UPDATE ...; SELECT ..." it ends up holding
    // the rows of the SELECT.
    Result last;
    for (std::string_view statement : SplitStatements(script)) {
      // Must live through this pass of the loop, because `tail` points into its text.
      const std::string sql = TranslateForSqlite(statement);
      sqlite3_stmt* stmt = nullptr;
      const char* tail = nullptr;
      // On failure SQLite sets `stmt` to null, so throwing before the guard exists leaks nothing.
      if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
        throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
      }
      // Finalizes the statement on every way out, exceptions included. sqlite3_close refuses to
      // close a connection that still has unfinalized statements.
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
      // SQLite compiles the first statement only and leaves `tail` at the rest. Anything there but
      // whitespace and comments means the translated text became more than one statement.
      for (const Token& t : Tokenize(tail)) {
        if (!t.IsTrivia()) throw std::runtime_error("more than one statement in: " + sql);
      }
      Bind(stmt, values);
      // ReturnsRows judges the untranslated text, while SQLite reports 0 columns for a statement
      // that yields no rows. The two answers must agree for each statement run here.
      EXPECT_EQ(ReturnsRows(statement), sqlite3_column_count(stmt) > 0) << sql;
      Result result;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        result.columns.emplace_back(sqlite3_column_name(stmt, i));
      }
      int rc;
      // Statements without rows need this loop as well: the first sqlite3_step is what carries out
      // an INSERT or UPDATE, and it then reports SQLITE_DONE.
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto& row = result.rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          // Null stands for SQL NULL. The pointer is good only until the next step, so the text is
          // copied at once.
          const auto* text = sqlite3_column_text(stmt, i);
          row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text)) : std::nullopt);
        }
      }
      if (rc != SQLITE_DONE) {
        throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
      }
      if (ReturnsRows(statement)) last = std::move(result);
    }
    return last;
  }

 private:
  // Binds every parameter SQLite found in the statement. A failed ASSERT leaves only this
  // function, not Run: the failure is recorded and the statement still runs, with the parameters
  // not yet reached left NULL.
  static void Bind(sqlite3_stmt* stmt, const Values& values) {
    // SQLite numbers parameters from 1.
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
      const std::string_view name = sqlite3_bind_parameter_name(stmt, i);
      ASSERT_EQ(name.substr(0, 1), ":");
      const auto it = std::find_if(values.begin(), values.end(),
                                   [&](const auto& v) { return EqualsIgnoreCase(v.first, name.substr(1)); });
      ASSERT_NE(it, values.end()) << "no value for " << name;
      const std::string& text = it->second;
      long long number = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // Only a text that is a number from start to end is bound as an integer: "124" is, while "02
      // 9", "LS1" and the empty text stay text. Leading zeros are lost this way, "007" being bound
      // as 7.
      if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
        sqlite3_bind_int64(stmt, i, number);
      } else {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the text need not outlive this call.
        sqlite3_bind_text(stmt, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
  }

  sqlite3* db_ = nullptr;
};

// The instances run under the suite name All/ShippedTemplates, so the plain TESTs below that use
// the same name do not clash with this fixture class.
class ShippedTemplates : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(ShippedTemplates, RunTranslatedOnSqlite) {
  const TemplateCase& c = GetParam();
  const auto templates = LoadTemplates();
  // Checked first because at() would throw for a key that is not there.
  ASSERT_EQ(templates.count(c.key), 1u) << c.key;
  const std::string& script = templates.at(c.key);

  // Every parameter of the template is given a value by the case, and none
  // more (names compared ignoring case, as they bind).
  const auto lower_sorted = [](Strings names) {
    // `names` is a copy, so the caller's list keeps its spelling. The unsigned char parameter
    // matters: std::tolower is undefined for negative values.
    for (std::string& n : names) {
      std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  Strings given;
  for (const auto& v : c.values) given.push_back(v.first);
  // Sorting makes the order irrelevant, but both sides stay lists, so a name that occurs twice on
  // one side only is a mismatch.
  EXPECT_EQ(lower_sorted(ListParameters(script)), lower_sorted(given));

  Database db;
  Result result;
  // Turns an SQL error into a failure that names the template.
  try {
    result = db.Run(script, c.values);
  } catch (const std::exception& e) {
    FAIL() << c.key << ": " << e.what();
  }
  EXPECT_EQ(result.columns, c.columns);
  // Fatal on a mismatch, since the loop below reads row 0.
  ASSERT_EQ(result.rows.size(), c.rows);
  for (const auto& [column, text] : c.first_row) {
    // NULL counts as an empty text here, so an expected "" accepts either.
    EXPECT_EQ(result.At(0, column).value_or(""), text) << column;
  }
}

INSTANTIATE_TEST_SUITE_P(All, ShippedTemplates, ::testing::ValuesIn(TemplateCases()), fixtures::TemplateCaseName);

// With the key lookup in the test above, equal sizes mean that no template goes without a case, as
// long as the table lists no key twice.
TEST(ShippedTemplates, FixtureHoldsEverySeventeenTemplates) {
  EXPECT_EQ(LoadTemplates().size(), 17u);
  EXPECT_EQ(TemplateCases().size(), 17u);
}

TEST(ShippedTemplates, PutAndPostHeadersTypeTheirParameters) {
  for (const auto& [key, script] : LoadTemplates()) {
    if (key.rfind("GET ", 0) == 0) continue;
    const auto header = ReadParamsHeader(script, HeaderTrim::kWholeLine);
    // These two templates take no parameters, so there is nothing for a header to type.
    if (key == "POST company" || key == "POST person") {
      EXPECT_TRUE(header.empty()) << key;
      continue;
    }
    // The shipped headers name exactly the parameters the statements use.
    for (const std::string& name : ListParameters(script)) {
      EXPECT_TRUE(HeaderTypeOf(header, name).has_value()) << key << ": " << name;
    }
  }
}

TEST(ShippedTemplates, LastAutoIncIsTheKeyInsertedLastOnThisConnection) {
  Database db;
  const auto templates = LoadTemplates();
  const Result first = db.Run(templates.at("POST items"), {{"Barcode", "A"}});
  // An UPDATE in between does not change the last inserted key.
  db.Run("UPDATE item SET Notes = 'x' WHERE itemref = 123", {});
  // LASTAUTOINC is asked for in a separate Run call. It still finds the key because SQLite keeps
  // the value per connection, not per script.
  const Result second = db.Run("SELECT Itemref FROM item WHERE itemref = (SELECT LASTAUTOINC FROM #dummy)", {});
  ASSERT_EQ(first.rows.size(), 1u);
  ASSERT_EQ(second.rows.size(), 1u);
  EXPECT_EQ(first.At(0, "ID"), second.At(0, "Itemref"));
  EXPECT_EQ(first.At(0, "ID"), std::to_string(sqlite3_last_insert_rowid(db.handle())));
}

TEST(FixedStatements, LoginLookupsReadFoundAsOne) {
  // The checks live in shared fixtures and reach the engine only through the callback, which
  // borrows `db` for the length of the call.
  Database db;
  fixtures::ExpectLoginLookupsReadFoundAsOne(
      [&db](const std::string& sql, const Values& values) { return db.Run(sql, values); });
}

TEST(FixedStatements, StoredQueryLookupByGuidLiteral) {
  Database db;
  fixtures::ExpectStoredQueryLookupByGuidLiteral(
      [&db](const std::string& sql, const Values& values) { return db.Run(sql, values); });
}

TEST(FixedStatements, TriggerRowsStartUnpostedAndBooleansTranslate) {
  Database db;
  EXPECT_EQ(db.Run("SELECT Idx FROM Trigger_logs WHERE Posted = FALSE", {}).rows.size(), 1u);
  // TRUE is stored as 1, so the row leaves the "= FALSE" result, which compares with 0. The last
  // query keeps its IS TRUE and lets SQLite judge the stored value.
  db.Run("UPDATE Trigger_logs SET Posted = TRUE WHERE Record_ID = 123", {});
  EXPECT_EQ(db.Run("SELECT Idx FROM Trigger_logs WHERE Posted = FALSE", {}).rows.size(), 0u);
  EXPECT_EQ(db.Run("SELECT Idx FROM Trigger_logs WHERE Posted IS TRUE", {}).rows.size(), 1u);
}

TEST(FixedStatements, QuotedIdentifiersMatchAnyCase) {
  Database db;
  const Result r = db.Run(
      "SELECT \"position\", \"Position\" AS P FROM \"contacts\" WHERE "
      "\"ContactsCounter\" = 1",
      {});
  // The first column is written "position" in the query but comes back under the name the table
  // declares; the second takes its alias.
  EXPECT_EQ(r.columns, (Strings{"Position", "P"}));
  EXPECT_EQ(r.At(0, "P"), "Buyer");
  // A quoted name that is no column is an error, not a string.
  EXPECT_THROW(db.Run("SELECT \"Positio\" FROM CONTACTS", {}), std::runtime_error);
}

// The paging statement wraps a template; TOP n,m takes n rows from row m on.
TEST(FixedStatements, TopCountAndStartRowPageThroughAWrappedTemplate) {
  Database db;
  // The fixture starts with three companies, so 30 more make 33, with keys 1 to 33.
  for (int i = 0; i < 30; ++i) {
    db.Run("insert into company (companyname) VALUES (:N)", {{"N", "Filler " + std::to_string(i)}});
  }
  // There is no ORDER BY, so the expected keys rest on the order in which SQLite scans Company.
  const std::string inner = "SELECT CompanyCounter as ID, CompanyName, MainTelephone, EmailAddress from Company";
  const auto ids = [&](int count, int start) {
    const Result r = db.Run(
        "SELECT TOP " + std::to_string(count) + "," + std::to_string(start) + " * FROM (" + inner + ") AS Q", {});
    Strings out;
    for (std::size_t i = 0; i < r.rows.size(); ++i) out.push_back(r.At(i, "ID").value());
    return out;
  };
  EXPECT_EQ(ids(3, 1), (Strings{"1", "2", "3"}));
  EXPECT_EQ(ids(2, 10), (Strings{"10", "11"}));
  // Only three rows are left from row 31 on, so a page of 5 comes back short instead of failing.
  EXPECT_EQ(ids(5, 31), (Strings{"31", "32", "33"}));
  EXPECT_EQ(db.Run("SELECT TOP 2 * FROM (" + inner + ") AS Q", {}).rows.size(), 2u);
  // ApplyLimit takes rows to skip, not a start row: skipping 31 of 33 leaves 2, the same page as
  // TOP 2,32.
  EXPECT_EQ(db.Run(ApplyLimit(inner, 2, 31), {}).rows.size(), 2u);
}

}  // namespace
}  // namespace vlqz::sql
