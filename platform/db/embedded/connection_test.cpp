// The kept prepared statements of a connection: a statement taken again must
// behave as a freshly prepared one.
#include "platform/db/embedded/connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/guid.h"

namespace vlqz::db::embedded {
namespace {

namespace fs = std::filesystem;

class StatementCache : public ::testing::Test {
 protected:
  StatementCache() {
    dir_ = fs::temp_directory_path() / ("vlqz-conn-" + NewGuid());
    fs::create_directories(dir_);
    file_ = dir_ / "Cache.db";
    c_ = std::make_unique<Connection>(file_, 1000, /*create=*/true);
    c_->Exec(
        "CREATE TABLE T (Id INTEGER PRIMARY KEY, Name TEXT); "
        "INSERT INTO T VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  }
  ~StatementCache() override {
    c_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The Name of row `id` through the same statement text every time; an
  // unbound id reads as NULL.
  std::string NameOf(const int* id) {
    Statement s(*c_,
                "SELECT coalesce(Name, '<none>') FROM T WHERE Id IS ?1 UNION ALL SELECT '<none>' "
                "WHERE NOT EXISTS (SELECT 1 FROM T WHERE Id IS ?1)");
    if (id) sqlite3_bind_int(s.get(), 1, *id);
    EXPECT_TRUE(s.Step());
    return reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  }

  fs::path dir_;
  fs::path file_;
  std::unique_ptr<Connection> c_;
};

TEST_F(StatementCache, ATakenStatementStartsWithoutTheLastUsersBindings) {
  const std::size_t before = c_->CachedStatements();
  int two = 2, three = 3;
  EXPECT_EQ(NameOf(&two), "two");
  EXPECT_EQ(c_->CachedStatements(), before + 1);
  EXPECT_EQ(NameOf(&three), "three");
  EXPECT_EQ(NameOf(nullptr), "<none>");  // not the 3 bound by the previous use
  EXPECT_EQ(c_->CachedStatements(), before + 1);
}

TEST_F(StatementCache, AStatementLeftMidResultEndsItsReadAndTheConnectionStaysReusable) {
  {
    Statement s(*c_, "SELECT Id FROM T ORDER BY Id");
    ASSERT_TRUE(s.Step());
    EXPECT_TRUE(sqlite3_stmt_busy(s.get()));
    EXPECT_FALSE(c_->Reusable());  // a statement is in use
  }
  EXPECT_TRUE(c_->Reusable());
  // The read ended: another connection commits and this one sees it at once.
  Connection other(file_, 1000);
  other.Exec("INSERT INTO T VALUES (4, 'four')");
  Statement again(*c_, "SELECT Id FROM T ORDER BY Id DESC");
  ASSERT_TRUE(again.Step());
  EXPECT_EQ(sqlite3_column_int(again.get(), 0), 4);
}

TEST_F(StatementCache, AKeptStatementFollowsASchemaChangeOfAnotherConnection) {
  auto columns = [&] {
    Statement s(*c_, "SELECT * FROM T");
    return sqlite3_column_count(s.get()) == 0 ? -1 : (s.Step(), sqlite3_column_count(s.get()));
  };
  EXPECT_EQ(columns(), 2);
  Connection other(file_, 1000);
  other.Exec("ALTER TABLE T ADD COLUMN Price REAL");
  EXPECT_EQ(columns(), 3);
}

TEST_F(StatementCache, TheSameTextInUseTwiceAtOnceAndTheCacheStaysBounded) {
  {
    Statement outer(*c_, "SELECT Id FROM T ORDER BY Id");
    Statement inner(*c_, "SELECT Id FROM T ORDER BY Id");
    EXPECT_NE(outer.get(), inner.get());
    ASSERT_TRUE(outer.Step());
    ASSERT_TRUE(inner.Step());
    ASSERT_TRUE(inner.Step());
    EXPECT_EQ(sqlite3_column_int(outer.get(), 0), 1);
    EXPECT_EQ(sqlite3_column_int(inner.get(), 0), 2);
  }
  EXPECT_TRUE(c_->Reusable());  // the second copy was finalized, not lost
  for (int i = 0; i < 3 * static_cast<int>(Connection::kStatementCacheSize); ++i) {
    Statement s(*c_, "SELECT " + std::to_string(i));
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(sqlite3_column_int(s.get(), 0), i);
  }
  EXPECT_EQ(c_->CachedStatements(), Connection::kStatementCacheSize);
  EXPECT_TRUE(c_->Reusable());
}

TEST_F(StatementCache, ANotReusableConnectionKeepsNoStatements) {
  { Statement s(*c_, "SELECT 1"); }
  const std::size_t kept = c_->CachedStatements();
  c_->MarkNotReusable();
  { Statement s(*c_, "SELECT 2"); }
  EXPECT_EQ(c_->CachedStatements(), kept);
  Statement s(*c_, "SELECT 2");
  EXPECT_TRUE(s.Step());
  EXPECT_EQ(sqlite3_column_int(s.get(), 0), 2);
}

}  // namespace
}  // namespace vlqz::db::embedded
