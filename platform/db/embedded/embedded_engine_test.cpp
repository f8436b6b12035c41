// The engine contract run against the embedded engine, and what is the
// embedded engine's own: alias files and server users.
#include "platform/db/embedded/embedded_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <sqlite3.h>

#include "base/guid.h"
#include "base/test_folder.h"
#include "platform/db/contract/engine_contract.h"
#include "platform/db/embedded/server_users.h"
#include "platform/db/embedded/type_map.h"

namespace vlqz::db::embedded {
namespace {

namespace fs = std::filesystem;

// Runs the shared engine contract against SQLite files in a temporary folder, then tests what only
// this engine has: alias lookup, server users, connections kept between opens, and the mapping of
// declared column types. EmbeddedTarget supplies the contract suite with a folder, an engine and
// the means to break an alias. KeptConnections works on one alias file, "Kept.db", which its tests
// open, close and reopen so that a later open can meet what an earlier one left behind. Those
// tests depend on scope: a connection can go back to the pool only once its Database is destroyed.
class EmbeddedTarget : public contract::ContractTarget {
 public:
  EmbeddedTarget() {
    options_.folder = folder_.path() / "Databases";
    options_.service_password = NewGuid();
    fs::create_directories(options_.folder);
    engine_ = OpenEmbeddedEngine(options_);
  }
  Engine& engine() override { return *engine_; }
  ConnectParams ServiceLogin() override {
    ConnectParams p;
    p.user_name = kServiceLoginName;
    p.password = options_.service_password;
    return p;
  }
  std::string CreateAlias() override {
    std::ofstream(options_.folder / "Contract.db").close();  // an empty file is an empty database
    return "contract";                                       // matched ignoring case
  }
  void AddServerUser(const std::string& name, const std::string& password) override {
    // The qualification is needed because this member hides the free function of the same name.
    embedded::AddServerUser(options_.folder, name, password);
  }
  // Only the main file goes, under any session that has it open. The connection's check then finds
  // its file gone from the path and reports kLostConnection, where SQLite alone would carry on
  // with the unlinked file.
  void BreakAlias(const std::string&) override { fs::remove(options_.folder / "Contract.db"); }

 private:
  // Declared first and so destroyed last: the engine is gone before its folder is.
  vlqz::testing::TestFolder folder_;
  EmbeddedOptions options_;
  std::unique_ptr<Engine> engine_;
};

std::unique_ptr<contract::ContractTarget> MakeEmbeddedTarget() { return std::make_unique<EmbeddedTarget>(); }

using contract::EngineContract;
INSTANTIATE_TEST_SUITE_P(Embedded, EngineContract, ::testing::Values(&MakeEmbeddedTarget),
                         [](const auto&) { return "embedded"; });

TEST(EmbeddedEngine, AliasesNameFilesOfTheFolderOnlyIgnoringCase) {
  vlqz::testing::TestFolder data;
  const fs::path folder = data.path() / "Databases";
  fs::create_directories(folder / "Sub");
  // Each file that a refused alias below could lead to really exists, except for "Missing", so
  // nullopt shows a refusal and not just an absent file.
  for (const char* name : {"Depot.db", "_system.db", "Sub/Inner.db"}) std::ofstream(folder / name).close();
  std::ofstream(data.path() / "Outside.db").close();
  struct Case {
    std::string alias;
    std::optional<fs::path> expected;
  };
  // The explicit length 7 keeps the NUL and the x in the string. A comparison that stopped at the
  // NUL would take this name for "Depot" and find its file.
  const Case cases[] = {
      {"Depot", folder / "Depot.db"},
      {"DEPOT", folder / "Depot.db"},
      {"depot", folder / "Depot.db"},
      {"_system", std::nullopt},
      {"_SYSTEM", std::nullopt},
      {"../Outside", std::nullopt},
      {"Sub/Inner", std::nullopt},
      {std::string("Depot\0x", 7), std::nullopt},
      {"", std::nullopt},
      {"Missing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(FindAliasFile(folder, c.alias), c.expected);
  }
}

TEST(EmbeddedEngine, ServiceLoginIsRefusedWhenNoPasswordIsConfigured) {
  vlqz::testing::TestFolder data;
  auto engine = OpenEmbeddedEngine(EmbeddedOptions{data.path(), ""});
  auto session = engine->CreateSession();
  ConnectParams p;
  p.user_name = kServiceLoginName;
  EXPECT_THROW(session->Connect(p), DatabaseError);
}

TEST(ServerUsers, AddListRemoveAndPasswordChange) {
  vlqz::testing::TestFolder folder;
  AddServerUser(folder.path(), "zed", "one");
  AddServerUser(folder.path(), "Alice", "two");
  // "zed" was added first, so the list is sorted and not in order of insertion. Names keep the
  // case they were added with, although they are matched ignoring case.
  EXPECT_EQ(ListServerUsers(folder.path()), (std::vector<std::string>{"Alice", "zed"}));
  EXPECT_TRUE(VerifyServerUser(folder.path(), "ALICE", "two"));
  EXPECT_TRUE(VerifyServerUser(folder.path(), "alice", "two"));  // remembered
  AddServerUser(folder.path(), "alice", "three");                // new password
  // "two" has just been verified twice, so this fails if a remembered success outlives the
  // password it was for.
  EXPECT_FALSE(VerifyServerUser(folder.path(), "alice", "two"));
  EXPECT_TRUE(VerifyServerUser(folder.path(), "alice", "three"));
  EXPECT_TRUE(RemoveServerUser(folder.path(), "ALICE"));
  EXPECT_FALSE(RemoveServerUser(folder.path(), "alice"));
  // The same holds for removal: "three" was accepted a moment ago and must not be accepted from
  // memory.
  EXPECT_FALSE(VerifyServerUser(folder.path(), "alice", "three"));
  EXPECT_THROW(AddServerUser(folder.path(), "", "x"), vlqz::Error);
  // The password itself is nowhere in the system file.
  std::ifstream in(folder.path() / kSystemFileName, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.find("three"), std::string::npos);
}

TEST(ServerUsers, ASystemFileMadeAnewHoldsOnlyItsOwnUsers) {
  vlqz::testing::TestFolder folder;
  AddServerUser(folder.path(), "alice", "one");
  EXPECT_TRUE(VerifyServerUser(folder.path(), "alice", "one"));
  // The side files go too, so nothing of the old database stays beside the new one. fs::remove
  // merely returns false for one that does not exist.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(folder.path() / (std::string(kSystemFileName) + suffix));
  EXPECT_FALSE(VerifyServerUser(folder.path(), "alice", "one"));
  AddServerUser(folder.path(), "bob", "two");
  EXPECT_EQ(ListServerUsers(folder.path()), std::vector<std::string>{"bob"});
  EXPECT_TRUE(VerifyServerUser(folder.path(), "bob", "two"));
}

// Connections are kept open from one database to the next of the same file;
// what the next database sees must be what a newly opened connection shows.
class KeptConnections : public ::testing::Test {
 protected:
  KeptConnections() {
    options_.folder = folder_.path() / "Databases";
    options_.service_password = "service";
    fs::create_directories(options_.folder);
    MakeAlias("CREATE TABLE Items (Id INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT)");
    engine_ = OpenEmbeddedEngine(options_);
    session_ = engine_->CreateSession();
    ConnectParams p;
    p.user_name = kServiceLoginName;
    p.password = "service";
    session_->Connect(p);
  }

  // Makes the alias file anew, with `sql` run in it.
  void MakeAlias(const std::string& sql) {
    // Removing first puts a different file at the same path, which is what a connection's identity
    // check detects. Plain SQLite is used so that making the file leaves no connection in the
    // engine's pool.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(options_.folder / (std::string("Kept.db") + suffix));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((options_.folder / "Kept.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  std::unique_ptr<Database> Open() { return session_->OpenDatabase("Kept"); }

  // Gives the first column of the first row, whatever its name. `rows` is a reference obtained
  // from the query, so the value is read while `q` is alive.
  static std::int64_t Value(Database& db, const std::string& sql) {
    auto q = db.CreateQuery();
    q->SetSQL(sql);
    auto& rows = q->Open();
    return rows.AsInteger(rows.field(0).name);
  }
  static void Exec(Database& db, const std::string& sql) {
    auto q = db.CreateQuery();
    q->SetSQL(sql);
    q->ExecSQL();
  }

  // Members are destroyed in reverse order: session, engine, and the folder last.
  vlqz::testing::TestFolder folder_;
  EmbeddedOptions options_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
};

TEST_F(KeptConnections, TheLastInsertedKeyIsNotHandedOn) {
  {
    auto db = Open();
    Exec(*db, "INSERT INTO Items (Name) VALUES ('a'); INSERT INTO Items (Name) VALUES ('b')");
    EXPECT_EQ(Value(*db, "SELECT LASTAUTOINC FROM #dummy"), 2);
  }
  auto db = Open();
  // A new SQLite connection reports 0 as its last inserted rowid. A kept one would still report 2
  // if it were not reset before reuse.
  EXPECT_EQ(Value(*db, "SELECT LASTAUTOINC FROM #dummy"), 0);
  Exec(*db, "INSERT INTO Items (Name) VALUES ('c')");
  // The key counter is in the file, not the connection, so it goes on from 2 to 3.
  EXPECT_EQ(Value(*db, "SELECT LASTAUTOINC FROM #dummy"), 3);
}

TEST_F(KeptConnections, ChangedTablesCountFromTheOpen) {
  // Stays open throughout, so it holds a connection of its own and its commits count as another
  // connection's for `db`.
  auto writer = Open();
  {
    auto db = Open();
    EXPECT_TRUE(db->ChangedTables().empty());
  }
  // Committed while the connection of the block above is idle. Unless reuse moves the baseline,
  // the next open would report this insert as a change.
  Exec(*writer, "INSERT INTO Items (Name) VALUES ('before')");
  auto db = Open();
  EXPECT_TRUE(db->ChangedTables().empty());
  Exec(*writer, "INSERT INTO Items (Name) VALUES ('after')");
  EXPECT_EQ(db->ChangedTables(), std::vector<std::string>{"Items"});
  // Asking clears the answer: "Items" was reported once and nothing has been committed since.
  EXPECT_TRUE(db->ChangedTables().empty());
}

TEST_F(KeptConnections, TemporaryTablesEndWithTheDatabase) {
  {
    auto db = Open();
    Exec(*db, "CREATE TEMP TABLE Scratch (X INTEGER)");
  }
  auto db = Open();
  // Temporary tables belong to the connection, so this would fail with an existing "Scratch" if
  // the first one had been handed on.
  EXPECT_NO_THROW(Exec(*db, "CREATE TEMP TABLE Scratch (X INTEGER)"));
}

TEST_F(KeptConnections, AnOpenTransactionEndsWithTheDatabase) {
  {
    auto db = Open();
    // Leaves the transaction open when the database goes. Such a connection is not kept, and
    // closing it rolls the insert back.
    Exec(*db, "BEGIN; INSERT INTO Items (Name) VALUES ('never committed')");
  }
  auto db = Open();
  EXPECT_EQ(Value(*db, "SELECT count(*) AS N FROM Items"), 0);
  auto other = Open();
  Exec(*other, "INSERT INTO Items (Name) VALUES ('committed')");
  // The count moves from 0 to 1 on the same database, so its first query did not leave an old read
  // snapshot open.
  EXPECT_EQ(Value(*db, "SELECT count(*) AS N FROM Items"), 1);
}

TEST_F(KeptConnections, AFileMadeAnewIsOpenedAnew) {
  {
    auto db = Open();
    EXPECT_NE(db->ReadSchema().FindTable("Items"), nullptr);
  }
  MakeAlias("CREATE TABLE Fresh (A INTEGER); INSERT INTO Fresh VALUES (7)");
  // The connection kept from the first block still refers to the removed file. Reusing it would
  // show "Items" and no "Fresh", in queries and schema alike.
  auto db = Open();
  EXPECT_EQ(Value(*db, "SELECT A FROM Fresh"), 7);
  const Schema schema = db->ReadSchema();
  EXPECT_EQ(schema.FindTable("Items"), nullptr);
  EXPECT_NE(schema.FindTable("Fresh"), nullptr);
  // Losing the file under a kept connection still ends the database.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(options_.folder / (std::string("Kept.db") + suffix));
  // A try block instead of EXPECT_THROW, because the error code matters as well as the type.
  try {
    db->ChangedTables();
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), kLostConnection);
  }
}

TEST_F(KeptConnections, TheSchemaFollowsChangesFromAnyConnection) {
  auto db = Open();
  auto other = Open();
  EXPECT_EQ(db->ReadSchema().FindColumn("Items", "Price"), nullptr);
  Exec(*other, "ALTER TABLE Items ADD COLUMN Price NUMERIC(10,2)");
  // ReadSchema gives a copy: keep it while pointing into it.
  const Schema seen_by_db = db->ReadSchema();
  const Schema seen_by_other = other->ReadSchema();
  const ColumnInfo* price = seen_by_db.FindColumn("Items", "Price");
  ASSERT_NE(price, nullptr);
  ASSERT_NE(seen_by_other.FindColumn("Items", "Price"), nullptr);
  // The connection that made the change and the one that only observed it must derive the same
  // type from the declaration.
  EXPECT_EQ(price->type, seen_by_other.FindColumn("Items", "Price")->type);
  Exec(*db, "CREATE TABLE Later (B TEXT)");
  EXPECT_NE(other->ReadSchema().FindTable("Later"), nullptr);
  Exec(*other, "DROP TABLE Later");
  // The reverse direction: `db` created the table itself, and must still notice that the other
  // connection dropped it.
  EXPECT_EQ(db->ReadSchema().FindTable("Later"), nullptr);
}

TEST(TypeMap, DeclarationsOutsideTheListFollowSqliteAffinity) {
  struct Case {
    const char* declared;
    data::TFieldType type;
    int size;
  };
  // Names the list lacks fall back on SQLite's affinity rules: "UNSIGNED BIG INT" contains INT and
  // becomes a large integer, while "NATIVE CHARACTER(70)" contains CHAR and becomes a memo, its 70
  // dropped. "varchar ( 12 )" shows that case and blanks do not matter and that the length is read
  // as 12.
  const Case cases[] = {
      {"varchar ( 12 )", data::TFieldType::ftString, 12},
      {"VARCHAR", data::TFieldType::ftString, kDefaultStringSize},
      {"TIMESTAMP", data::TFieldType::ftDateTime, 0},
      {"UNSIGNED BIG INT", data::TFieldType::ftLargeint, 0},
      {"NATIVE CHARACTER(70)", data::TFieldType::ftMemo, 0},
      {"", data::TFieldType::ftUnknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    DeclaredType t = MapDeclaredType(c.declared);
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.size, c.size);
  }
  EXPECT_EQ(MapDeclaredType("INTEGER", true).type, data::TFieldType::ftAutoInc);
}

}  // namespace
}  // namespace vlqz::db::embedded
