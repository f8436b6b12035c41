/*
 * Describes the behaviour a database engine must show, as parameterized tests that run against the
 * target made by the test parameter. SetUp creates an alias holding the Kinds table; a test then
 * logs in with Connect, opens the alias with OpenAlias and works through queries, tables, leases
 * or the relay. Tests about visibility between connections open several sessions, and two tests
 * fork to bring in a second process. Sessions are declared before the databases opened from them,
 * so that they are destroyed after them.
 */
#include "platform/db/contract/engine_contract.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "data/datetime.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::db::contract {
namespace {

using data::TFieldType;

// One column for each declared type under test. DeclaredTypesGiveFieldTypesSizesAndSources walks
// these columns by position, so a column added or moved here must be added or moved in its table
// too.
constexpr char kSchema[] =
    "CREATE TABLE Kinds (Id INTEGER PRIMARY KEY AUTOINCREMENT, I INTEGER, S SMALLINT,"
    " L BIGINT, B BOOLEAN, V VARCHAR(40), C CHAR(3), T TEXT, F FLOAT, M MONEY,"
    " N NUMERIC(10,2), D DATE, TM TIME, DT DATETIME, G GUID, BL BLOB)";

// The form in which GUIDs are expected back: upper case, in braces, 38 characters. Tests also pass
// it in lower case or without braces to check that the engine brings it to this form.
constexpr char kGuid[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

}  // namespace

// The target must exist before the alias, and the alias before OpenAlias, which reads alias_. The
// session and database used for the schema are local, so they are closed before the test body
// starts.
void EngineContract::SetUp() {
  target_ = GetParam()();
  alias_ = target_->CreateAlias();
  auto session = Connect();
  auto db = OpenAlias(*session);
  Exec(*db, kSchema);
}

// Gives the caller a session of its own. The tests also call it from worker threads and from
// forked children, so it keeps nothing in the fixture.
std::unique_ptr<Session> EngineContract::Connect() {
  auto session = target_->engine().CreateSession();
  session->Connect(target_->ServiceLogin());
  return session;
}

std::unique_ptr<Database> EngineContract::OpenAlias(Session& session) { return session.OpenDatabase(alias_); }

void EngineContract::Exec(Database& db, const std::string& sql) {
  auto q = db.CreateQuery();
  q->SetSQL(sql);
  q->ExecSQL();
}

namespace {

TEST_P(EngineContract, ParametersInOrderOfFirstAppearanceAndKeptAcrossSqlChanges) {
  auto session = Connect();
  auto db = OpenAlias(*session);
  auto q = db->CreateQuery();
  // Names are compared without regard to case, so :b and :B are one parameter and four markers
  // give three parameters. Each keeps the spelling of its first appearance.
  q->SetSQL("SELECT * FROM Kinds WHERE I = :b OR V = :A OR I = :B OR S = :c");
  ASSERT_EQ(q->ParamCount(), 3u);
  EXPECT_EQ(q->params()[0].name(), "b");
  EXPECT_EQ(q->params()[1].name(), "A");
  EXPECT_EQ(q->params()[2].name(), "c");
  q->ParamByName("A").SetAsString("x");
  q->ParamByName("c").SetAsInteger(7);

  // The new text keeps c, now spelled :C, with its type and the value 7. A is no longer mentioned
  // and goes, although it had a value; d is new and starts as null.
  q->SetSQL("SELECT * FROM Kinds WHERE S = :C AND V = :d");
  ASSERT_EQ(q->ParamCount(), 2u);
  EXPECT_EQ(q->params()[0].type(), TFieldType::ftInteger);
  EXPECT_EQ(q->params()[0].value().AsInt64(), 7);
  EXPECT_TRUE(q->params()[1].IsNull());
  EXPECT_EQ(q->params().Find("A"), nullptr);
}

// One round trip: set binds a value to the insert's parameter, and check reads the column back
// from the selected row. They are std::function because some cases capture the date and time
// computed in the test.
struct SetterCase {
  const char* name;
  const char* column;
  std::function<void(data::Param&)> set;
  std::function<void(const data::DataSet&, std::size_t)> check;
};

TEST_P(EngineContract, EveryTypedSetterRoundTrips) {
  // A leap day, and a time that is added to it for the date-time case. Values with a time part are
  // compared within 1e-8, since they may not come back bit for bit; the plain date has to match.
  const double day = data::EncodeDate(2024, 2, 29);
  const double time = data::EncodeTime(13, 45, 30, 0);
  // The values are picked to show loss or wrong quoting: O'Brien holds a quote, 5,000,000,000 does
  // not fit in 32 bits, 2.5 is exact in binary, and the lower-case GUID must return as kGuid.
  const SetterCase cases[] = {
      {"string", "V", [](data::Param& p) { p.SetAsString("O'Brien"); },
       [](const data::DataSet& r, std::size_t c) { EXPECT_EQ(r.AsString(c), "O'Brien"); }},
      {"integer", "L", [](data::Param& p) { p.SetAsInteger(5'000'000'000); },
       [](const data::DataSet& r, std::size_t c) { EXPECT_EQ(r.AsLargeInt(c), 5'000'000'000); }},
      {"boolean", "B", [](data::Param& p) { p.SetAsBoolean(true); },
       [](const data::DataSet& r, std::size_t c) { EXPECT_TRUE(r.AsBoolean(c)); }},
      {"float", "F", [](data::Param& p) { p.SetAsFloat(2.5); },
       [](const data::DataSet& r, std::size_t c) { EXPECT_DOUBLE_EQ(r.AsFloat(c), 2.5); }},
      {"date", "D", [&](data::Param& p) { p.SetAsDate(day); },
       [&](const data::DataSet& r, std::size_t c) { EXPECT_DOUBLE_EQ(r.AsFloat(c), day); }},
      {"time", "TM", [&](data::Param& p) { p.SetAsTime(time); },
       [&](const data::DataSet& r, std::size_t c) { EXPECT_NEAR(r.AsFloat(c), time, 1e-8); }},
      {"date-time", "DT", [&](data::Param& p) { p.SetAsDateTime(day + time); },
       [&](const data::DataSet& r, std::size_t c) { EXPECT_NEAR(r.AsFloat(c), day + time, 1e-8); }},
      {"guid", "G", [](data::Param& p) { p.SetAsGuid("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"); },
       [](const data::DataSet& r, std::size_t c) { EXPECT_EQ(r.AsString(c), kGuid); }},
      {"null", "I", [](data::Param& p) { p.Clear(); },
       [](const data::DataSet& r, std::size_t c) { EXPECT_TRUE(r.IsNull(c)); }},
  };
  auto session = Connect();
  auto db = OpenAlias(*session);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto q = db->CreateQuery();
    q->SetSQL(std::string("INSERT INTO Kinds (") + tc.column + ") VALUES (:Value)");
    tc.set(q->ParamByName("value"));
    q->ExecSQL();
    EXPECT_EQ(q->RowsAffected(), 1);
    // Reads the key assigned by the insert just made, so rows left by earlier cases do not matter.
    // Insert and select must therefore run on the same database connection.
    q->SetSQL(std::string("SELECT ") + tc.column + " FROM Kinds WHERE Id = (SELECT LASTAUTOINC FROM #dummy)");
    const auto& rows = q->Open();
    ASSERT_EQ(rows.RecordCount(), 1u);
    tc.check(rows, 0);
  }
}

TEST_P(EngineContract, DeclaredTypesGiveFieldTypesSizesAndSources) {
  struct Expected {
    const char* column;
    TFieldType type;
    int size;
  };
  // Listed in the order of kSchema. A size is the declared length for text, the precision for
  // NUMERIC(10,2), hence 10 and not 2, and the length of the text form for a GUID; the other types
  // give 0.
  const Expected expected[] = {
      {"Id", TFieldType::ftAutoInc, 0}, {"I", TFieldType::ftInteger, 0},   {"S", TFieldType::ftSmallint, 0},
      {"L", TFieldType::ftLargeint, 0}, {"B", TFieldType::ftBoolean, 0},   {"V", TFieldType::ftString, 40},
      {"C", TFieldType::ftString, 3},   {"T", TFieldType::ftMemo, 0},      {"F", TFieldType::ftFloat, 0},
      {"M", TFieldType::ftCurrency, 0}, {"N", TFieldType::ftBCD, 10},      {"D", TFieldType::ftDate, 0},
      {"TM", TFieldType::ftTime, 0},    {"DT", TFieldType::ftDateTime, 0}, {"G", TFieldType::ftGuid, 38},
      {"BL", TFieldType::ftBlob, 0},
  };
  auto session = Connect();
  auto db = OpenAlias(*session);
  auto q = db->CreateQuery();
  // Written in lower case on purpose: the field names and sources checked below must come back as
  // the table declared them, not as the query spelled them.
  q->SetSQL("select * from kinds");
  const auto& rows = q->Open();
  ASSERT_EQ(rows.FieldCount(), std::size(expected));
  const Schema schema = db->ReadSchema();
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& f = rows.field(i);
    SCOPED_TRACE(expected[i].column);
    EXPECT_EQ(f.name, expected[i].column);
    EXPECT_EQ(f.type, expected[i].type);
    EXPECT_EQ(f.size, expected[i].size);
    EXPECT_EQ(f.source_table, "Kinds");
    EXPECT_EQ(f.source_column, expected[i].column);
    EXPECT_EQ(schema.ColumnType("KINDS", expected[i].column), expected[i].type);
  }
  EXPECT_FALSE(schema.ColumnType("Kinds", "Missing").has_value());
}

TEST_P(EngineContract, AliasedColumnsKeepTheirNameCaseAndSource) {
  auto session = Connect();
  auto db = OpenAlias(*session);
  Exec(*db, "INSERT INTO Kinds (V, I) VALUES ('a', 1)");
  auto q = db->CreateQuery();
  // Covers four kinds of column: one renamed, one without an alias, which takes the declared name
  // I, a comparison, which must be typed boolean, and an expression, which has no source table.
  // The single row makes count(*) equal 1, so Found is true.
  q->SetSQL(
      "SELECT k.v AS MyName, K.i, count(*) = 1 AS Found, 'x' || v AS Expr "
      "FROM \"KINDS\" k GROUP BY k.v, k.i");
  const auto& rows = q->Open();
  ASSERT_EQ(rows.FieldCount(), 4u);
  EXPECT_EQ(rows.field(0).name, "MyName");
  EXPECT_EQ(rows.field(0).source_table, "Kinds");
  EXPECT_EQ(rows.field(0).source_column, "V");
  EXPECT_EQ(rows.field(0).type, TFieldType::ftString);
  EXPECT_EQ(rows.field(1).name, "I");
  EXPECT_EQ(rows.field(2).type, TFieldType::ftBoolean);
  EXPECT_TRUE(rows.AsBoolean("found"));
  EXPECT_EQ(rows.field(3).source_table, "");
  EXPECT_EQ(rows.AsString("Expr"), "xa");
}

TEST_P(EngineContract, ScriptRunsInOrderAndReturnsTheLastRows) {
  auto session = Connect();
  auto db = OpenAlias(*session);
  auto q = db->CreateQuery();
  // The first insert gets Id 1 and V 'm', the second Id 2 and V 'm2'. The rows of the first SELECT
  // are dropped and those of the last are returned. :Name and :name are one parameter, shared by
  // both inserts.
  q->SetSQL(
      "INSERT INTO Kinds (V, B) VALUES (:Name, TRUE);\n"
      "SELECT count(*) AS N FROM Kinds;\n"
      "INSERT INTO Kinds (V, G) VALUES (:name || '2', GUID'6f9619ff-8b86-d011-b42d-00c04fc964ff');\n"
      "SELECT (SELECT LASTAUTOINC FROM #dummy) AS MasterID, V, B FROM Kinds "
      "WHERE G = GUID'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'");
  ASSERT_EQ(q->ParamCount(), 1u);
  q->ParamByName("NAME").SetAsString("m");
  const auto& rows = q->Open();
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.AsString("V"), "m2");
  EXPECT_EQ(rows.AsInteger("MasterID"), 2);
  // Counts over the whole script: one row from each of the two inserts, although the last
  // statement is a SELECT.
  EXPECT_EQ(q->RowsAffected(), 2);

  // The first insert gave B but no G, so its row must hold TRUE and null. This shows that the two
  // inserts did not mix their columns.
  q->SetSQL("SELECT G, B FROM Kinds WHERE V = 'm'");
  const auto& first = q->Open();
  EXPECT_TRUE(first.AsBoolean("B"));
  EXPECT_TRUE(first.IsNull("G"));
}

TEST_P(EngineContract, OpenWithoutRowsAndBadSqlRaiseDatabaseErrors) {
  auto session = Connect();
  auto db = OpenAlias(*session);
  auto q = db->CreateQuery();
  // The first statement is valid but returns no rows, which Open must reject. The last one matters
  // because some engines, SQLite among them, may take an unknown double-quoted name for a string.
  // The same query object is used throughout, so it must still accept new SQL after an error.
  for (const char* sql :
       {"DELETE FROM Kinds", "SELECT Nope FROM Kinds", "SELECT * FROM \"NoTable\"", "SELECT \"Missing\" FROM Kinds"}) {
    SCOPED_TRACE(sql);
    q->SetSQL(sql);
    try {
      q->Open();
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      // Callers tell a broken connection by this code, so an error in the SQL must carry another
      // one.
      EXPECT_NE(e.code(), kLostConnection);
    }
  }
}

TEST_P(EngineContract, TableRangeFilterEditAndAppend) {
  auto session = Connect();
  auto db = OpenAlias(*session);
  Exec(*db,
       "CREATE TABLE Hooks (Id INTEGER PRIMARY KEY AUTOINCREMENT, APIKey GUID,"
       " URL VARCHAR(100), Posted BOOLEAN NOT NULL DEFAULT FALSE)");
  Exec(*db, "CREATE INDEX ByApiKey ON Hooks (APIKey, URL)");
  auto t = db->CreateTable();
  t->SetTableName("hooks");
  t->SetIndexName("ByApiKey");
  t->SetTimeout(2000);
  t->Open();
  // Added out of order, so that finding "a" first later on shows the order of the index and not
  // that of insertion.
  for (const char* url : {"b", "a", "c"}) {
    t->Append();
    t->rows().SetGuid(t->rows().FieldIndex("APIKey"), kGuid);
    t->rows().SetText(t->rows().FieldIndex("URL"), url);
    t->Post();
    EXPECT_GT(t->rows().AsInteger("Id"), 0);   // the auto-assigned key came back
    EXPECT_FALSE(t->rows().IsNull("Posted"));  // and the default
  }
  // This row has no APIKey, so the range set below must leave it out: the table holds four rows
  // and the range three.
  t->Append();
  t->rows().SetText(t->rows().FieldIndex("URL"), "other key");
  t->Post();

  // One value for an index on (APIKey, URL) fixes the first column and leaves the rows sorted by
  // the second.
  t->SetRange({data::Value::Guid(kGuid)});
  EXPECT_EQ(t->rows().RecordCount(), 3u);
  EXPECT_EQ(t->rows().AsString("URL"), "a");  // index order

  // Setting the text and switching the filter on are separate steps. The filter narrows the range
  // further, and switching it off brings back the three rows of the range, not all four of the
  // table.
  t->SetFilter("URL = 'c'");
  t->SetFiltered(true);
  ASSERT_EQ(t->rows().RecordCount(), 1u);
  t->Edit();
  t->rows().SetBoolean(t->rows().FieldIndex("Posted"), true);
  t->Post();
  t->SetFiltered(false);
  EXPECT_EQ(t->rows().RecordCount(), 3u);

  // Reads the change through a separate query, which shows that Post wrote to the table and that
  // the edit reached row 'c' and no other.
  auto q = db->CreateQuery();
  q->SetSQL("SELECT URL FROM Hooks WHERE Posted = TRUE");
  const auto& rows = q->Open();
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.AsString("URL"), "c");
}

// The watch loop's pattern: on a view filtered to unposted rows, each row
// marked posted leaves the view and the next one becomes current. Every
// marked row must be the one written, twice in a row, also after the first
// write changed how the engine finds its row again.
TEST_P(EngineContract, RowsThatLeaveTheFilteredViewAreEachWritten) {
  auto session = Connect();
  auto db = OpenAlias(*session);
  Exec(*db, "CREATE TABLE Marks (Id INTEGER PRIMARY KEY, Posted BOOLEAN NOT NULL DEFAULT FALSE)");
  Exec(*db, "INSERT INTO Marks (Id) VALUES (1)");
  Exec(*db, "INSERT INTO Marks (Id) VALUES (2)");
  Exec(*db, "INSERT INTO Marks (Id) VALUES (3)");
  auto t = db->CreateTable();
  t->SetTableName("Marks");
  t->SetFilter("Posted = 0");
  t->SetFiltered(true);
  t->Open();
  // There is no call to Next: posting takes the row out of the view and the following row becomes
  // current. With a Next here, the row after each written one would be skipped.
  for (int expected : {1, 2, 3}) {
    ASSERT_FALSE(t->rows().Eof());
    EXPECT_EQ(t->rows().AsInteger("Id"), expected);
    t->Edit();
    t->rows().SetBoolean(t->rows().FieldIndex("Posted"), true);
    t->Post();
  }
  EXPECT_EQ(t->rows().RecordCount(), 0u);
  // An appended row that the filter hides is still found again by its key.
  t->Append();
  t->rows().SetInteger(t->rows().FieldIndex("Id"), 4);
  t->rows().SetBoolean(t->rows().FieldIndex("Posted"), true);
  t->Post();
  t->SetFiltered(false);
  t->rows().First();
  while (!t->rows().Eof() && t->rows().AsInteger("Id") != 4) t->rows().Next();
  ASSERT_FALSE(t->rows().Eof());
  // Row 4 is set back to unposted, which works only if the engine finds it by its key. The final
  // query therefore lists 1, 2 and 3; a 4 there would mean that this write went elsewhere.
  t->Edit();
  t->rows().SetBoolean(t->rows().FieldIndex("Posted"), false);
  t->Post();

  auto q = db->CreateQuery();
  q->SetSQL("SELECT Id FROM Marks WHERE Posted = TRUE ORDER BY Id");
  data::DataSet& rows = q->Open();
  std::vector<std::int64_t> posted;
  for (rows.First(); !rows.Eof(); rows.Next()) posted.push_back(rows.AsInteger("Id"));
  EXPECT_EQ(posted, (std::vector<std::int64_t>{1, 2, 3}));
}

// Index names are unique per database on some engines, so a table's index
// may be stored as "<table>_<name>": a table opened on "<name>" uses its own
// index either way, never another table's of the same name.
TEST_P(EngineContract, TableIndexIsLookedUpAmongTheTablesOwnIndexes) {
  auto session = Connect();
  auto db = OpenAlias(*session);
  Exec(*db, "CREATE TABLE Queries (Id INTEGER PRIMARY KEY, APIKey GUID, Seq INTEGER)");
  Exec(*db, "CREATE TABLE Hooks (Id INTEGER PRIMARY KEY, APIKey GUID, URL VARCHAR(100))");
  Exec(*db, "CREATE INDEX ByApiKey ON Queries (APIKey, Seq)");
  Exec(*db, "CREATE INDEX Hooks_ByApiKey ON Hooks (APIKey, URL)");
  Exec(*db, "INSERT INTO Queries (Id, APIKey, Seq) VALUES (1, GUID'" + std::string(kGuid) + "', 2), (2, GUID'" + kGuid +
                "', 1), (3, NULL, 0)");
  Exec(*db, "INSERT INTO Hooks (Id, APIKey, URL) VALUES (1, GUID'" + std::string(kGuid) + "', 'b'), (2, GUID'" + kGuid +
                "', 'a'), (3, NULL, 'c')");
  struct Case {
    const char* table;
    const char* index;
    std::vector<data::Value> range;
    std::vector<int> ids;  // in index order
  };
  // With the GUID alone, rows 1 and 2 match and the second index column orders them: in Queries
  // row 2 has Seq 1 and row 1 has Seq 2, which gives 2, 1. A second value narrows this to one row.
  // Row 3 has a null key and stays out.
  const Case cases[] = {
      {"Queries", "ByApiKey", {data::Value::Guid(kGuid)}, {2, 1}},
      {"queries", "BYAPIKEY", {data::Value::Guid(kGuid), data::Value::Integer(2)}, {1}},
      {"Hooks", "ByApiKey", {data::Value::Guid(kGuid)}, {2, 1}},
      {"HOOKS", "byapikey", {data::Value::Guid(kGuid), data::Value::Text("b")}, {1}},
      {"Hooks", "Hooks_ByApiKey", {data::Value::Guid(kGuid)}, {2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "/" + c.index);
    auto t = db->CreateTable();
    t->SetTableName(c.table);
    t->SetIndexName(c.index);
    t->SetRange(c.range);
    t->Open();
    std::vector<int> ids;
    for (t->rows().First(); !t->rows().Eof(); t->rows().Next()) ids.push_back(t->rows().AsInteger("Id"));
    EXPECT_EQ(ids, c.ids);
  }
  // Neither name is an index of Hooks. The second one checks that a prefix naming another table
  // does not lead to that table's ByApiKey.
  for (const char* index : {"Nope", "Queries_ByApiKey"}) {
    SCOPED_TRACE(index);
    auto t = db->CreateTable();
    t->SetTableName("Hooks");
    t->SetIndexName(index);
    try {
      t->Open();
      ADD_FAILURE() << "opened on a missing index";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(index), std::string::npos);
    }
  }
}

TEST_P(EngineContract, ChangedTablesReportsOtherConnectionsCommits) {
  auto watcher_session = Connect();
  auto watcher = OpenAlias(*watcher_session);
  // The first call sets the point from which changes are counted and reports none. After the other
  // session's insert, one call reports the change and uses it up, so the next is empty again.
  EXPECT_TRUE(watcher->ChangedTables().empty());
  auto writer_session = Connect();
  auto writer = OpenAlias(*writer_session);
  Exec(*writer, "INSERT INTO Kinds (I) VALUES (1)");
  EXPECT_FALSE(watcher->ChangedTables().empty());
  EXPECT_TRUE(watcher->ChangedTables().empty());
}

// Statements inside a transaction are seen by other sessions only after the
// commit; a rollback, or closing the database first, undoes all of them.
TEST_P(EngineContract, TransactionsCommitOrUndoEveryStatementTogether) {
  auto reader_session = Connect();
  auto reader = OpenAlias(*reader_session);
  // Counts through the reader's own session, so it sees what has been committed and not what the
  // writer still holds open.
  auto count = [&] {
    auto q = reader->CreateQuery();
    q->SetSQL("SELECT count(*) AS N FROM Kinds");
    return q->Open().AsLargeInt(std::size_t{0});
  };
  auto writer_session = Connect();
  {
    auto writer = OpenAlias(*writer_session);
    writer->StartTransaction();
    // A second start must fail without ending the transaction already open: the two inserts that
    // follow stay invisible, with a count of 0, until the commit.
    EXPECT_THROW(writer->StartTransaction(), DatabaseError);
    Exec(*writer, "INSERT INTO Kinds (I) VALUES (1)");
    Exec(*writer, "INSERT INTO Kinds (I) VALUES (2)");
    EXPECT_EQ(count(), 0);
    writer->Commit();
    EXPECT_EQ(count(), 2);
    // Commit without a transaction is an error, whereas Rollback without one does nothing, so
    // cleanup code may call it freely.
    EXPECT_THROW(writer->Commit(), DatabaseError);

    writer->StartTransaction();
    Exec(*writer, "INSERT INTO Kinds (I) VALUES (3)");
    writer->Rollback();
    writer->Rollback();  // nothing open: nothing happens
    EXPECT_EQ(count(), 2);

    writer->StartTransaction();
    Exec(*writer, "INSERT INTO Kinds (I) VALUES (4)");
  }  // closed before the commit
  EXPECT_EQ(count(), 2);
  // The session's next database starts clean.
  auto again = OpenAlias(*writer_session);
  // Without StartTransaction a statement commits by itself. Rows 1, 2 and 5 make the count 3; a 4
  // left over from the closed database would make it 4.
  Exec(*again, "INSERT INTO Kinds (I) VALUES (5)");
  EXPECT_EQ(count(), 3);
}

// Another process (forked before any relay client of this test exists) joins
// the relay through its own session and broadcasts; this process receives
// every message in order, on the executor it gave, and lists that client.
TEST_P(EngineContract, RelayReachesAnotherProcessInOrder) {
  constexpr int kMessages = 25;
  constexpr char kMessageId[] = "{0B5E0000-0000-4000-8000-0000000000C1}";
  // Two pipes order the processes: a byte on go lets the child start sending once this process
  // listens, and a byte on finish lets it leave once it has been seen in the client list.
  int go[2], finish[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::close(go[1]);
    ::close(finish[1]);
    // The child leaves through _exit on each path, also after an exception. Returning would run
    // the rest of the tests and the fixture's cleanup a second time, on copied state.
    int code = 0;
    try {
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(2);
      auto session = Connect();
      auto relay = session->CreateRelayClient();
      relay->SetDescription("contract sender");
      relay->Activate(nullptr, nullptr);
      // The byte payload starts with a zero byte, and for i = 0 consists of two, so it arrives
      // whole only if it is carried by length and not as a C string.
      for (int i = 0; i < kMessages; ++i)
        relay->Broadcast(kMessageId, "{\"n\":" + std::to_string(i) + "}", std::string("\0", 1) + static_cast<char>(i));
      if (::read(finish[0], &c, 1) != 1) code = 3;  // stay listed until told
      relay->Deactivate();
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  // Whatever fails below, the child does not outlive the test.
  struct Reaper {
    // Set to 0 once the child has been waited for, because its id may then belong to another
    // process, which must not be killed.
    pid_t pid;
    int fds[4];
    ~Reaper() {
      for (int fd : fds) ::close(fd);
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child, {go[0], go[1], finish[0], finish[1]}};

  // The relay's callbacks refer to these variables. They are declared before relay so that they
  // outlive it when the test returns early.
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<RelayMessage> received;
  std::atomic<int> executed{0};
  auto session = Connect();
  auto relay = session->CreateRelayClient();
  relay->Activate(
      [&](std::function<void()> task) {
        // Runs the task at once on the thread that hands it over. The count is only checked to be
        // at least 1, which leaves the engine free to pass several messages in one task.
        ++executed;
        task();
      },
      [&](const RelayMessage& m) {
        std::lock_guard lock(mu);
        received.push_back(m);
        arrived.notify_all();
      });
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  {
    std::unique_lock lock(mu);
    // Ends early once all messages are in. The result is not looked at here, because the size is
    // asserted below; after a timeout the child is still released and collected first.
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= kMessages; });
  }
  bool listed = false;
  // The description alone is not enough: the listed client must also carry the GUID that the
  // messages give as their sender.
  for (const auto& info : relay->RegisteredClients())
    listed |= info.description == "contract sender" && !received.empty() && info.guid == received.front().sender;
  EXPECT_TRUE(listed);
  ASSERT_EQ(::write(finish[1], "f", 1), 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Called before mu is taken, so that a handler still waiting for the mutex can finish.
  relay->Deactivate();

  std::lock_guard lock(mu);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kMessages));
  EXPECT_GE(executed.load(), 1);
  for (int i = 0; i < kMessages; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].text, "{\"n\":" + std::to_string(i) + "}");
    EXPECT_EQ(received[i].bytes, std::string("\0", 1) + static_cast<char>(i));
    EXPECT_EQ(received[i].message_id, kMessageId);
    EXPECT_EQ(received[i].sender, received[0].sender);
  }
  EXPECT_NE(received[0].sender, relay->Guid());
}

// A lease has one holder among the databases open on an alias, in this
// process or another, per name; it passes on once the holder's
// database closes or its process dies.
TEST_P(EngineContract, ALeaseHasOneHolderUntilItsDatabaseClosesOrItsProcessDies) {
  auto first_session = Connect();
  auto first = OpenAlias(*first_session);
  auto second_session = Connect();
  auto second = OpenAlias(*second_session);
  // Taking a lease twice from the same database succeeds, while a second database is refused even
  // within this process. Resetting first releases the lease although its session stays connected,
  // so the lease belongs to the database.
  EXPECT_TRUE(first->TryTakeLease("Server1"));
  EXPECT_TRUE(first->TryTakeLease("Server1"));  // still held
  EXPECT_FALSE(second->TryTakeLease("Server1"));
  EXPECT_TRUE(second->TryTakeLease("Server2"));  // another name
  first.reset();
  EXPECT_TRUE(second->TryTakeLease("Server1"));

  // A holder in another process keeps it until killed.
  int taken[2];
  ASSERT_EQ(::pipe(taken), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::close(taken[0]);
    // Declared outside the try block, since leaving that block would destroy them and give up the
    // lease before the parent has tested it.
    std::unique_ptr<Session> session;
    std::unique_ptr<Database> db;  // holds the lease until the process is killed
    // The answers are 't' for taken, 'f' for refused and 'e' for an exception, so a failed
    // assertion in the parent shows which of them happened.
    char answer = 'e';
    try {
      session = Connect();
      db = OpenAlias(*session);
      answer = db->TryTakeLease("Server3") ? 't' : 'f';
    } catch (...) {
    }
    if (::write(taken[1], &answer, 1) != 1) ::_exit(2);
    // Waits to be killed. SIGKILL runs no destructors, so the release tested below cannot come
    // from the database being closed in an orderly way.
    for (;;) ::pause();
  }
  struct Reaper {
    pid_t pid;
    int fds[2];
    ~Reaper() {
      for (int fd : fds) ::close(fd);
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child, {taken[0], taken[1]}};
  char answer = 0;
  ASSERT_EQ(::read(taken[0], &answer, 1), 1);
  ASSERT_EQ(answer, 't');
  EXPECT_FALSE(second->TryTakeLease("Server3"));
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  reaper.pid = 0;
  bool passed_on = false;
  // The release may lag behind the death of the process, so the lease is tried 50 times, 100 ms
  // apart, which makes about 5 s.
  for (int i = 0; i < 50 && !passed_on; ++i) {
    passed_on = second->TryTakeLease("Server3");
    if (!passed_on) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(passed_on) << "a killed holder's lease was not released within 5 s";
}

TEST_P(EngineContract, LostAliasRaisesLostConnection) {
  auto session = Connect();
  auto db = OpenAlias(*session);
  auto q = db->CreateQuery();
  q->SetSQL("SELECT * FROM Kinds");
  // A first success shows that the alias works, so the errors below come from breaking it.
  q->Open();
  target_->BreakAlias(alias_);
  // Three ways into the lost database: a query opened before, the change check, and a new query.
  // Each must raise the same code and text, also after an earlier call has already failed.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    try {
      if (step == 0) q->Open();
      if (step == 1) db->ChangedTables();
      if (step == 2) Exec(*db, "INSERT INTO Kinds (I) VALUES (1)");
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), kLostConnection);
      EXPECT_STREQ(e.what(), "Lost communication with network server.");
    }
  }
}

TEST_P(EngineContract, LoginsAndAliasesAreChecked) {
  target_->AddServerUser("Operator", "right-password");
  struct Login {
    std::string user, password;
    bool accepted;
  };
  const std::string service_password = target_->ServiceLogin().password;
  // The order matters: the wrong password comes after two accepted logins of the same user, so an
  // engine that remembers a login must still compare the password.
  const Login logins[] = {
      {"Operator", "right-password", true},
      {"Operator", "right-password", true},  // a repeat, remembered
      {"Operator", "wrong-password", false},
      {"Operator", "", false},
      {"Nobody", "right-password", false},
      {kServiceLoginName, service_password, true},
      {kServiceLoginName, "{00000000-0000-0000-0000-000000000000}", false},
  };
  for (const auto& login : logins) {
    SCOPED_TRACE(login.user + "/" + login.password);
    auto session = target_->engine().CreateSession();
    // Starts from the service login so that the other connection settings stay valid, and replaces
    // just the name and password.
    ConnectParams params = target_->ServiceLogin();
    params.user_name = login.user;
    params.password = login.password;
    if (login.accepted) {
      EXPECT_NO_THROW(session->Connect(params));
      EXPECT_TRUE(session->Active());
    } else {
      try {
        session->Connect(params);
        ADD_FAILURE() << "login accepted";
      } catch (const DatabaseError& e) {
        EXPECT_EQ(e.code(), kLoginRefused);
        EXPECT_NE(std::string(e.what()).find(login.user), std::string::npos);
      }
      EXPECT_FALSE(session->Active());
    }
  }
  auto session = Connect();
  bool listed = false;
  // Compared without regard to case, since the list may spell the alias differently.
  for (const auto& name : session->AliasNames()) listed |= EqualsIgnoreCase(name, alias_);
  EXPECT_TRUE(listed);
  try {
    session->OpenDatabase("NoSuchAlias");
    ADD_FAILURE() << "unknown alias opened";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchAlias"), std::string::npos);
  }
}

TEST_P(EngineContract, TwentySessionsWritingAtOnceLoseNoWrite) {
  constexpr int kSessions = 20;
  constexpr int kWrites = 25;
  std::atomic<int> failures{0};
  // One slot per thread, so each thread writes its own without a lock. An exception must not leave
  // a thread, as that would end the process; its text is kept here and checked after the joins.
  std::vector<std::string> errors(kSessions);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([&, s] {
      try {
        auto session = Connect();
        auto db = OpenAlias(*session);
        auto q = db->CreateQuery();
        for (int w = 0; w < kWrites; ++w) {
          // Insert and count run as one script. The count covers this session's rows alone, so it
          // must be w + 1 whatever the other threads are doing.
          q->SetSQL(
              "INSERT INTO Kinds (I, S) VALUES (:Session, :Write);"
              "SELECT count(*) AS N FROM Kinds WHERE I = :Session");
          q->ParamByName("Session").SetAsInteger(s);
          q->ParamByName("Write").SetAsInteger(w);
          if (q->Open().AsInteger("N") != w + 1) ++failures;
        }
      } catch (const std::exception& e) {
        errors[s] = e.what();
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(failures.load(), 0);
  auto session = Connect();
  auto db = OpenAlias(*session);
  auto q = db->CreateQuery();
  // I * 1000 + S is different for each write because S stays below 25: session 3, write 7 gives
  // 3007. N finds lost or surplus rows and D finds rows stored with another write's values; both
  // must be 20 * 25 = 500.
  q->SetSQL("SELECT count(*) AS N, count(DISTINCT I * 1000 + S) AS D FROM Kinds");
  const auto& rows = q->Open();
  EXPECT_EQ(rows.AsInteger("N"), kSessions * kWrites);
  EXPECT_EQ(rows.AsInteger("D"), kSessions * kWrites);
}

}  // namespace
}  // namespace vlqz::db::contract
