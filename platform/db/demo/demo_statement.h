// A prepared SQLite statement for writing the demo rows: bind by position,
// run, reset for the next row. Failures throw vlqz::Error with SQLite's
// message.
#ifndef VLQZ_PLATFORM_DB_DEMO_DEMO_STATEMENT_H_
#define VLQZ_PLATFORM_DB_DEMO_DEMO_STATEMENT_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vlqz::demo {

// Runs a script of statements; throws with `what` and SQLite's message.
inline void ExecScript(sqlite3* db, std::string_view script, const char* what) {
  char* message = nullptr;
  const std::string text(script);
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = std::string(what) + ": " + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    throw Error(error);
  }
}

class DemoStatement {
 public:
  DemoStatement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
      throw Error("demo database: " + std::string(sqlite3_errmsg(db)) + " in: " + std::string(sql));
    }
  }
  ~DemoStatement() { sqlite3_finalize(stmt_); }
  DemoStatement(const DemoStatement&) = delete;
  DemoStatement& operator=(const DemoStatement&) = delete;

  // Binding by position, from 1. Empty optionals are not needed here: a
  // column left out of the statement stays NULL.
  DemoStatement& Bind(int i, std::int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  DemoStatement& Bind(int i, int value) { return Bind(i, static_cast<std::int64_t>(value)); }
  DemoStatement& Bind(int i, double value) {
    sqlite3_bind_double(stmt_, i, value);
    return *this;
  }
  DemoStatement& Bind(int i, std::string_view text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  DemoStatement& Bind(int i, const char* text) { return Bind(i, std::string_view(text)); }
  DemoStatement& Bind(int i, const std::string& text) { return Bind(i, std::string_view(text)); }
  DemoStatement& BindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }

  // Runs the statement to its end and makes it ready for the next row.
  void Run() {
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    const std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (rc != SQLITE_DONE) throw Error("demo database: " + error);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace vlqz::demo

#endif  // VLQZ_PLATFORM_DB_DEMO_DEMO_STATEMENT_H_
