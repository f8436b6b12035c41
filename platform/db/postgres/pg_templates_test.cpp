// The shipped SQL templates and the system's fixed statements run through the
// PostgreSQL engine on the fixture schema: the same table of cases as the
// SQLite dialect's test (platform/db/sql/template_cases.h), with values
// bound as the engine binds untyped text.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/db/postgres/pg_test_cluster.h"
#include "platform/db/postgres/postgres_engine.h"
#include "platform/db/sql/fixed_statement_checks.h"
#include "platform/db/sql/template_cases.h"

namespace vlqz::db::postgres {
namespace {

using sql::fixtures::LoadTemplates;
using sql::fixtures::ReadTestFile;
using sql::fixtures::Strings;
using sql::fixtures::TemplateCase;
using sql::fixtures::Values;

constexpr char kServicePassword[] = "{3C1D7E20-5A4B-4F6C-8D9E-0F1A2B3C4D5E}";

// The fixture schema and rows in a new database, and a query runner on it.
class FixtureDatabase {
 public:
  FixtureDatabase() : database_(kServicePassword), engine_(OpenPostgresEngine({})) {
    session_ = engine_->CreateSession();
    session_->Connect(database_.ServiceLogin());
    db_ = session_->OpenDatabase(database_.name());
    Exec(ReadTestFile("schema.sql"));
  }

  void Exec(const std::string& sql, const Values& values = {}) {
    auto q = Prepare(sql, values);
    q->ExecSQL();
  }

  // The rows as text in the fixture's terms: booleans as 1 and 0.
  struct Rows {
    Strings columns;
    std::vector<Strings> rows;
    std::string At(std::size_t row, const std::string& column) const {
      const auto it = std::find(columns.begin(), columns.end(), column);
      if (it == columns.end()) throw std::runtime_error("no column " + column);
      return rows.at(row).at(static_cast<std::size_t>(it - columns.begin()));
    }
  };
  Rows Open(const std::string& sql, const Values& values = {}) {
    auto q = Prepare(sql, values);
    data::DataSet& ds = q->Open();
    Rows out;
    for (std::size_t c = 0; c < ds.FieldCount(); ++c) out.columns.push_back(ds.field(c).name);
    for (ds.First(); !ds.Eof(); ds.Next()) {
      Strings row;
      for (std::size_t c = 0; c < ds.FieldCount(); ++c) {
        if (ds.field(c).type == data::TFieldType::ftBoolean && !ds.IsNull(c))
          row.push_back(ds.AsBoolean(c) ? "1" : "0");
        else
          row.push_back(ds.AsString(c));
      }
      out.rows.push_back(std::move(row));
    }
    return out;
  }

  Database& db() { return *db_; }

 private:
  std::unique_ptr<Query> Prepare(const std::string& sql, const Values& values) {
    auto q = db_->CreateQuery();
    q->SetSQL(sql);
    for (const auto& [name, value] : values) q->ParamByName(name).SetAsString(value);
    return q;
  }

  testing::TestDatabase database_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Database> db_;
};

class ShippedTemplatesOnPostgres : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(ShippedTemplatesOnPostgres, RunAndAnswerAsOnEveryEngine) {
  const TemplateCase& c = GetParam();
  FixtureDatabase fixture;
  FixtureDatabase::Rows result;
  // The fixture writes "new InvPostcode" into a VARCHAR(12): SQLite keeps
  // text of any length, PostgreSQL refuses what exceeds the declared size.
  if (std::string(c.key) == "PUT company") {
    try {
      fixture.Open(LoadTemplates().at(c.key), c.values);
      ADD_FAILURE() << "a value longer than its column was stored";
    } catch (const DatabaseError& e) {
      EXPECT_STREQ(e.what(), "value too long for type character varying(12)");
      EXPECT_EQ(e.code(), kGeneralError);
    }
    return;
  }
  try {
    result = fixture.Open(LoadTemplates().at(c.key), c.values);
  } catch (const std::exception& e) {
    FAIL() << c.key << ": " << e.what();
  }
  EXPECT_EQ(result.columns, c.columns);
  ASSERT_EQ(result.rows.size(), c.rows);
  for (const auto& [column, text] : c.first_row) EXPECT_EQ(result.At(0, column), text) << column;
}

INSTANTIATE_TEST_SUITE_P(All, ShippedTemplatesOnPostgres, ::testing::ValuesIn(sql::fixtures::TemplateCases()),
                         sql::fixtures::TemplateCaseName);

TEST(FixedStatementsOnPostgres, LoginAndStoredQueryLookups) {
  FixtureDatabase f;
  const auto open = [&f](const std::string& sql, const Values& values) { return f.Open(sql, values); };
  sql::fixtures::ExpectLoginLookupsReadFoundAsOne(open);
  sql::fixtures::ExpectStoredQueryLookupByGuidLiteral(open);
}

TEST(FixedStatementsOnPostgres, QuotedIdentifiersMatchAnyCaseAndMisspeltOnesFail) {
  FixtureDatabase f;
  const auto r = f.Open("SELECT \"position\", \"Position\" AS P FROM \"contacts\" WHERE \"ContactsCounter\" = 1");
  EXPECT_EQ(r.columns, (Strings{"Position", "P"}));
  EXPECT_EQ(r.At(0, "P"), "Buyer");
  EXPECT_THROW(f.Open("SELECT \"Positio\" FROM CONTACTS"), DatabaseError);
}

TEST(FixedStatementsOnPostgres, TopCountAndStartRowPageThroughAWrappedTemplate) {
  FixtureDatabase f;
  for (int i = 0; i < 30; ++i) f.Exec("insert into company (companyname) VALUES (:N)", {{"N", "Filler"}});
  const std::string inner = "SELECT CompanyCounter as ID, CompanyName, MainTelephone, EmailAddress from Company";
  const auto ids = [&](const std::string& top) {
    const auto r = f.Open("SELECT TOP " + top + " * FROM (" + inner + ") AS Q ORDER BY Q.ID");
    Strings out;
    for (std::size_t i = 0; i < r.rows.size(); ++i) out.push_back(r.At(i, "ID"));
    return out;
  };
  EXPECT_EQ(ids("3,1"), (Strings{"1", "2", "3"}));
  EXPECT_EQ(ids("2,10"), (Strings{"10", "11"}));
  EXPECT_EQ(ids("5,31"), (Strings{"31", "32", "33"}));
  EXPECT_EQ(ids("2,0"), (Strings{"1", "2"}));
  const auto by_params =
      f.Open("SELECT TOP :N,:S * FROM (" + inner + ") AS Q ORDER BY Q.ID", {{"N", "2"}, {"S", "-4"}});
  EXPECT_EQ(by_params.rows.size(), 2u);
  EXPECT_EQ(by_params.At(0, "ID"), "1");
}

// The shapes the API wraps a template in for Filter, counting and paging.
TEST(FixedStatementsOnPostgres, FilterCountAndPageWrappers) {
  FixtureDatabase f;
  const std::string body = " SELECT ItemRef as ID, Barcode as Barcode FROM \"item\"";
  const auto like = [&](const std::string& column, const std::string& value) {
    return f
        .Open("SELECT * FROM (" + body + ") AS Q WHERE Q.\"" + column + "\" LIKE :__FilterValue",
              {{"__FilterValue", value}})
        .rows.size();
  };
  EXPECT_EQ(like("ID", "12%"), 3u);  // a number matches by its text
  EXPECT_EQ(like("ID", "124"), 1u);
  EXPECT_EQ(like("Barcode", "bc-12%"), 3u);  // ignoring case, as the dialect's LIKE does
  EXPECT_EQ(like("Barcode", "BC-9%"), 0u);
  const auto not_equal = f.Open("SELECT * FROM (" + body + ") AS Q WHERE Q.\"ID\" <> 124");
  EXPECT_EQ(not_equal.rows.size(), 2u);
  const auto count = f.Open("SELECT Count(*) AS __Counter FROM (" + body + ") AS Q");
  EXPECT_EQ(count.columns, Strings{"__Counter"});
  EXPECT_EQ(count.At(0, "__Counter"), "3");
  const auto page = f.Open("SELECT TOP 2,2 * FROM (" + body + ") AS Q");
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.At(0, "ID"), "124");
}

// Keys given explicitly move the key's sequence: an insert without a key
// then takes the next one, for identity and plain integer keys alike.
TEST(FixedStatementsOnPostgres, InsertsWithoutAKeyTakeTheNextOne) {
  FixtureDatabase f;
  const auto item = f.Open(LoadTemplates().at("POST items"), {{"Barcode", "A"}});  // after 123..125
  EXPECT_EQ(item.At(0, "ID"), "126");
  f.Exec("INSERT INTO Trigger_logs (Idx, Record_ID) VALUES (40, 1)");
  f.Exec("INSERT INTO Trigger_logs (Record_ID) VALUES (2)");
  const auto log = f.Open("SELECT Idx FROM Trigger_logs WHERE Record_ID = 2");
  EXPECT_EQ(log.At(0, "Idx"), "41");
  // The plain key stays a plain integer for the field types.
  auto q = f.db().CreateQuery();
  q->SetSQL("SELECT Idx FROM Trigger_logs");
  EXPECT_EQ(q->Open().field(0).type, data::TFieldType::ftInteger);
}

TEST(FixedStatementsOnPostgres, ValuesStayValues) {
  FixtureDatabase f;
  const std::string hostile = "x'); DROP TABLE Item; --";
  f.Exec("UPDATE Item SET Notes = :N WHERE Itemref = 124", {{"N", hostile}});
  const auto r = f.Open("SELECT Notes FROM Item WHERE Itemref = :ID", {{"ID", "124"}});
  EXPECT_EQ(r.At(0, "Notes"), hostile);
  EXPECT_EQ(f.Open("SELECT count(*) AS N FROM Item").At(0, "N"), "3");
  // A value where a number belongs is refused, not spliced.
  EXPECT_THROW(f.Open("SELECT * FROM Item WHERE Itemref = :ID", {{"ID", "1 OR 1=1"}}), DatabaseError);
}

}  // namespace
}  // namespace vlqz::db::postgres
