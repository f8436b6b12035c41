// Test helper: a freshly created demo database in a temporary folder, and a
// runner for stored-SQL scripts on it. Each statement is translated on its
// own and its ":Name" parameters are bound by name ignoring case; a value
// that reads as a whole number is bound as an integer, any other as text.
// The same database also opens through the embedded engine with the service
// login, as the service opens it.
#ifndef VLQZ_PLATFORM_DB_DEMO_DEMO_TEST_DB_H_
#define VLQZ_PLATFORM_DB_DEMO_DEMO_TEST_DB_H_

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/test_folder.h"
#include "platform/db/demo/demo_database.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/sql/sqlite_dialect.h"
#include "platform/db/sql/statements.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::demo::testing {

inline constexpr std::uint16_t kStartKey = 471;

using Values = std::vector<std::pair<std::string, std::string>>;

// The Company table's address and telephone columns as declared: those before
// RegNumber, and the contact columns after it (CreditLimit comes last).
inline const std::vector<std::string> kCompanyAddressColumns = {
    "Address1", "Address2", "Address3", "Town",      "County",      "PostCode",  "Country",     "MainTelephone",
    "MainFax",  "InvAdd1",  "InvAdd2",  "InvAdd3",   "Invtown",     "Invcounty", "InvPostcode", "InvCountry",
    "DelAdd1",  "DelAdd2",  "DelAdd3",  "DelTown",   "DelPostCode", "DelCounty", "Delcountry",  "RegAdd1",
    "RegAdd2",  "RegAdd3",  "RegTown",  "RegCounty", "RegpostCode", "RegCountry"};
inline const std::vector<std::string> kCompanyContactColumns = {
    "EmailAddress", "URL", "AccountsTelephone", "RegOfficeTelephone", "AccountsFax", "RegOfficeFax", "Cellular"};

struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;

  bool Has(const std::string& column) const {
    return std::find(columns.begin(), columns.end(), column) != columns.end();
  }
  std::optional<std::string> At(std::size_t row, const std::string& column) const {
    const auto it = std::find(columns.begin(), columns.end(), column);
    if (it == columns.end()) throw std::runtime_error("no column " + column);
    return rows.at(row).at(static_cast<std::size_t>(it - columns.begin()));
  }
};

class DemoDb {
 public:
  DemoDb() {
    if (!CreateDemoDatabase(folder_.path(), kStartKey)) throw std::runtime_error("not created");
    if (sqlite3_open((folder_.path() / "Demo.db").c_str(), &db_) != SQLITE_OK)
      throw std::runtime_error("cannot open Demo.db");
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  }
  ~DemoDb() { sqlite3_close(db_); }
  DemoDb(const DemoDb&) = delete;
  DemoDb& operator=(const DemoDb&) = delete;

  const std::filesystem::path& folder() const { return folder_.path(); }
  sqlite3* handle() const { return db_; }

  // Plain SQLite text, no translation and no parameters.
  Rows Sqlite(const std::string& sql) const { return Statement(sql, {}, false); }

  // A stored-SQL script: the rows of its last statement that returns rows.
  Rows Run(std::string_view script, const Values& values) const {
    Rows last;
    for (std::string_view statement : sql::SplitStatements(script)) {
      Rows rows = Statement(sql::TranslateForSqlite(statement), values, true);
      if (sql::ReturnsRows(statement)) last = std::move(rows);
    }
    return last;
  }

 private:
  Rows Statement(const std::string& sql, const Values& values, bool bind) const {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, &tail) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    for (const sql::Token& t : sql::Tokenize(tail))
      if (!t.IsTrivia()) throw std::runtime_error("more than one statement in: " + sql);
    for (int i = 1; bind && i <= sqlite3_bind_parameter_count(raw); ++i) {
      const std::string_view name = sqlite3_bind_parameter_name(raw, i);
      const auto it = std::find_if(values.begin(), values.end(),
                                   [&](const auto& v) { return EqualsIgnoreCase(":" + v.first, name); });
      if (it == values.end()) throw std::runtime_error("no value for " + std::string(name));
      const std::string& text = it->second;
      long long number = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (!text.empty() && ec == std::errc() && end == text.data() + text.size())
        sqlite3_bind_int64(raw, i, number);
      else
        sqlite3_bind_text(raw, i, text.c_str(), -1, SQLITE_TRANSIENT);
    }
    Rows result;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) result.columns.emplace_back(sqlite3_column_name(raw, i));
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      auto& row = result.rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        const auto* text = sqlite3_column_text(raw, i);
        row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text)) : std::nullopt);
      }
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    return result;
  }

  vlqz::testing::TestFolder folder_;
  sqlite3* db_ = nullptr;
};

// A database opened through the embedded engine, with what keeps it open.
struct EngineDatabase {
  std::unique_ptr<db::Engine> engine;
  std::unique_ptr<db::Session> session;
  std::unique_ptr<db::Database> database;
};

// `alias` in `demo`'s folder, opened through the embedded engine with the
// service login.
inline EngineDatabase OpenThroughEngine(const DemoDb& demo, const std::string& alias) {
  const std::string password = "{A1B2C3D4-0001-0002-0003-00000000FFFF}";
  EngineDatabase out;
  out.engine = db::embedded::OpenEmbeddedEngine(db::embedded::EmbeddedOptions{demo.folder(), password});
  out.session = out.engine->CreateSession();
  db::ConnectParams login;
  login.user_name = db::kServiceLoginName;
  login.password = password;
  out.session->Connect(login);
  out.database = out.session->OpenDatabase(alias);
  return out;
}

}  // namespace vlqz::demo::testing

#endif  // VLQZ_PLATFORM_DB_DEMO_DEMO_TEST_DB_H_
