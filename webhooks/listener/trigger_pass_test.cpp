#include "webhooks/listener/trigger_pass.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include <map>
#include <memory>
#include <set>
#include <vector>
#include <tuple>

#include "base/guid.h"
#include "base/test_folder.h"
#include "json/dataset_converter.h"
#include "platform/db/demo/demo_database.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/log/log.h"
#include "tools/vlqzctl/webhook_sink/sink_process_for_test.h"
#include "webhooks/history/delivery_history.h"
#include "webhooks/listener/retry_schedule.h"

namespace vlqz::webhooks {
namespace {

using namespace std::chrono_literals;
using vlqz::testing::SinkProcess;
using vlqz::testing::SinkRequest;

constexpr char kPassword[] = "{A1B2C3D4-0009-0009-0009-000000000001}";
constexpr char kKey[] = "{0B5E0000-0000-4000-8000-000000000008}";       // "Item booked out"
constexpr char kEmptyKey[] = "{0B5E0000-0000-4000-8000-000000000020}";  // its result has no rows
constexpr char kUnknownKey[] = "{0B5E0000-0000-4000-8000-0000000000FF}";
constexpr char kOtherKey[] = "{0B5E0000-0000-4000-8000-000000000021}";  // a second key with rows

// The "Id" of a posted body ("[{"Id":12,...").
int IdOf(const std::optional<SinkRequest>& request) {
  if (!request) return -1;
  return std::stoi(request->body.substr(request->body.find("\"Id\":") + 5));
}

// The demo database on the embedded engine, the objects of a listener, and
// a log of the labels written.
class TriggerPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(demo::CreateDemoDatabase(folder_.path(), 471));
    engine_ = db::embedded::OpenEmbeddedEngine(db::embedded::EmbeddedOptions{folder_.path(), kPassword});
    session_ = engine_->CreateSession();
    db::ConnectParams params;
    params.user_name = db::kServiceLoginName;
    params.password = kPassword;
    session_->Connect(params);
    watch_db_ = session_->OpenDatabase("Demo");
    qbe_db_ = session_->OpenDatabase("Demo");
    watch_ = watch_db_->CreateTable();
    watch_->SetTableName("Trigger_logs");
    watch_->SetFilter(kUnpostedFilter);
    watch_->SetFiltered(true);
    watch_->Open();
    web_hooks_ = qbe_db_->CreateTable();
    web_hooks_->SetTableName("WebHooks");
    web_hooks_->SetIndexName("ByApiKey");
    web_hooks_->Open();
    query_a_ = qbe_db_->CreateQuery();
    query_b_ = qbe_db_->CreateQuery();
    sql_ = qbe_db_->CreateQuery();
    Sql(std::string("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL) VALUES (20, 'Nothing', 2, '") +
        kEmptyKey + "', 'SELECT T.Idx AS Id FROM Trigger_logs T WHERE T.Idx < 0')");
    Sql(std::string("INSERT INTO QBE (IDX, QBEName, QueryType, APIKey, QBESQL) VALUES (21, 'Other', 2, '") + kOtherKey +
        "', 'SELECT T.Idx AS Id, T.Record_ID AS RecordID FROM Trigger_logs T')");
    observer_ = log::AddObserver([this](const log::Entry& e) {
      std::lock_guard lock(mu_);
      labels_.emplace(e.label, e.value);
    });
  }
  void TearDown() override { log::RemoveObserver(observer_); }

  void Sql(const std::string& text) {
    sql_->SetSQL(text);
    sql_->ExecSQL();
  }
  void SetUrls(const std::string& key, const std::vector<std::string>& urls) {
    Sql("DELETE FROM WebHooks WHERE APIKey = '" + key + "'");
    static int idx = 100;  // unique across keys
    for (const auto& url : urls)
      Sql("INSERT INTO WebHooks (Idx, APIKey, WebHookURL) VALUES (" + std::to_string(idx++) + ", '" + key + "', '" +
          url + "')");
  }
  // Adds a trigger row; `key` empty writes a null key. Returns its Idx.
  int AddTrigger(const std::string& key, int record_id = 123) {
    static int next = 10;
    const int idx = next++;
    Sql("INSERT INTO Trigger_logs (Idx, APIKey, Record_ID) VALUES (" + std::to_string(idx) + ", " +
        (key.empty() ? std::string("NULL") : "'" + key + "'") + ", " + std::to_string(record_id) + ")");
    return idx;
  }
  bool Posted(int idx) {
    sql_->SetSQL("SELECT Posted FROM Trigger_logs WHERE Idx = " + std::to_string(idx));
    return sql_->Open().AsBoolean("Posted");
  }
  void Pass(const WebHookPoster& poster) {
    TriggerObjects objects{*watch_, *web_hooks_, *query_a_, *query_b_, bad_key_rows_};
    ProcessTriggerTable(objects, poster);
  }
  // A pass with failures isolated by `retries` (null: not) and recorded in
  // `history` (null: not). Returns whether it raised a post's failure.
  bool TrackedPass(RetrySchedule* retries, DeliveryHistory* history = nullptr) {
    TriggerObjects objects{*watch_, *web_hooks_, *query_a_, *query_b_, bad_key_rows_, retries, history, "Demo"};
    try {
      ProcessTriggerTable(objects, poster_);
    } catch (const StatusError&) {
      return true;
    }
    return false;
  }
  bool Logged(const std::string& label, const std::string& value) {
    std::lock_guard lock(mu_);
    auto [begin, end] = labels_.equal_range(label);
    for (auto it = begin; it != end; ++it)
      if (it->second == value) return true;
    return false;
  }

  vlqz::testing::TestFolder folder_;
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> session_;
  std::unique_ptr<db::Database> watch_db_, qbe_db_;
  std::unique_ptr<db::Table> watch_, web_hooks_;
  std::unique_ptr<db::Query> query_a_, query_b_, sql_;
  std::unordered_set<std::int64_t> bad_key_rows_;
  WebHookPoster poster_;
  int observer_ = -1;
  std::mutex mu_;
  std::multimap<std::string, std::string> labels_;
};

// A row whose key is no GUID is skipped like an unknown key: the rows after
// it are still delivered, and it is reported once, not at every pass.
TEST_F(TriggerPassTest, ARowWhoseKeyIsNoGuidIsSkippedAndReportedOnce) {
  SinkProcess sink({});
  SetUrls(kKey, {sink.Url("http")});
  const int bad = AddTrigger("not-a-guid");
  const int row = AddTrigger(kKey, 123);
  int warnings = 0;
  const int counter = log::AddObserver([&](const log::Entry& e) {
    if (e.label == "Invalid API key in Trigger_logs" && e.value == "not-a-guid") ++warnings;
  });
  EXPECT_NO_THROW(Pass(poster_));
  EXPECT_NO_THROW(Pass(poster_));
  log::RemoveObserver(counter);
  ASSERT_TRUE(sink.NextRequest());
  EXPECT_TRUE(Posted(row));
  EXPECT_FALSE(Posted(bad));
  EXPECT_EQ(warnings, 1);
}

TEST_F(TriggerPassTest, DeliversTheFilteredRowsAndMarksEveryRowThatNeedsNoMore) {
  SinkProcess sink({});
  SetUrls(kKey, {sink.Url("http")});
  const int null_key = AddTrigger("");
  const int null_guid = AddTrigger(kNilGuid);
  const int unknown = AddTrigger(kUnknownKey);
  const int empty = AddTrigger(kEmptyKey);
  const int row = AddTrigger(kKey, 123);
  Pass(poster_);

  auto request = sink.NextRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->request_line, "POST /hook HTTP/1.1");
  EXPECT_EQ(request->Header("Content-Type"), "application/json");
  EXPECT_EQ(request->Header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/66.0.3359.139 Safari/537.36");
  EXPECT_EQ(request->body.rfind("[{\"Id\":" + std::to_string(row) + ",\"RecordID\":123,\"Barcode\":\"VQ00123\"", 0), 0u)
      << request->body;
  EXPECT_TRUE(Posted(null_key));
  EXPECT_TRUE(Posted(null_guid));
  EXPECT_FALSE(Posted(unknown));
  EXPECT_FALSE(Posted(empty));
  EXPECT_TRUE(Posted(row));
  EXPECT_TRUE(Logged("WebHook API Key", kKey));

  // The skipped rows are looked at again; nothing new is posted.
  Pass(poster_);
  EXPECT_FALSE(Posted(unknown));
  EXPECT_FALSE(sink.NextRequest(300ms)) << "a skipped or posted row was delivered";
}

// Row claims that record what a pass asks of them. Every row is free except
// those in `taken` (held by another process); markings are kept per batch.
class RecordedClaims : public RowClaims {
 public:
  std::set<std::int64_t> taken;
  bool fail_finish = false;
  std::vector<std::vector<std::int64_t>> asked;   // per Claim
  std::vector<std::vector<std::int64_t>> marked;  // per finished batch
  int abandoned = 0;
  bool open = false;

  std::set<std::int64_t> Claim(const std::vector<std::int64_t>& rows) override {
    EXPECT_FALSE(open) << "a batch was started while one was open";
    EXPECT_LE(rows.size(), kMaxRows);
    open = true;
    asked.push_back(rows);
    pending_.clear();
    std::set<std::int64_t> held;
    for (std::int64_t row : rows)
      if (!taken.count(row)) held.insert(row);
    return held;
  }
  void MarkPosted(std::int64_t row) override {
    EXPECT_TRUE(open) << "row " << row << " marked outside a batch";
    pending_.push_back(row);
  }
  void Finish() override {
    if (!open) return;
    if (fail_finish) throw db::DatabaseError(db::kGeneralError, "marking refused");
    marked.push_back(pending_);
    pending_.clear();
    open = false;
  }
  void Abandon() noexcept override {
    if (open) ++abandoned;
    pending_.clear();
    open = false;
  }

  std::set<std::int64_t> AllMarked() const {
    std::set<std::int64_t> all;
    for (const auto& batch : marked) all.insert(batch.begin(), batch.end());
    return all;
  }

 private:
  std::vector<std::int64_t> pending_;
};

// With claims, rows are claimed in batches of at most RowClaims::kMaxRows,
// a row another process holds is neither posted nor marked, and the rows a
// pass delivered (and those that need no request) are marked through the
// batch as it ends, never on the table. No batch outlives the pass.
TEST_F(TriggerPassTest, WithClaimsRowsAreClaimedInBatchesAndMarkedAsEachBatchEnds) {
  SinkProcess sink({});
  SetUrls(kKey, {sink.Url("http")});
  Sql("UPDATE Trigger_logs SET Posted = TRUE");
  std::vector<int> rows;
  const int no_request = AddTrigger(kNilGuid);
  for (int i = 0; i < 40; ++i) rows.push_back(AddTrigger(kKey, 123));
  RecordedClaims claims;
  claims.taken = {rows[3]};
  TriggerObjects objects{*watch_, *web_hooks_, *query_a_, *query_b_, bad_key_rows_, nullptr, nullptr, "Demo", &claims};
  ProcessTriggerTable(objects, poster_);

  std::set<int> posted;
  while (auto request = sink.NextRequest(posted.size() == 39 ? 300ms : 5s)) posted.insert(IdOf(request));
  std::set<std::int64_t> expected(rows.begin(), rows.end());
  expected.erase(rows[3]);
  EXPECT_EQ(std::set<std::int64_t>(posted.begin(), posted.end()), expected);
  expected.insert(no_request);
  EXPECT_EQ(claims.AllMarked(), expected);
  EXPECT_FALSE(claims.open);
  ASSERT_GE(claims.asked.size(), 2u);
  EXPECT_EQ(claims.asked.size(), claims.marked.size());
  EXPECT_EQ(claims.asked[0].front(), no_request);
  for (const auto& batch : claims.marked) EXPECT_LE(batch.size(), kClaimBatchMarks);
  for (int row : rows) EXPECT_FALSE(Posted(row)) << "marked on the table, not through its batch";
}

// A pass that ends with an error still ends its batch, so the rows it
// delivered before the error are marked; a batch whose markings cannot be
// written is logged as a failed marking and abandoned, and the pass goes on.
TEST_F(TriggerPassTest, WithClaimsTheBatchEndsWhateverEndsThePass) {
  SinkProcess ok({});
  SinkProcess failing({"--status", "500"});
  SetUrls(kKey, {ok.Url("http")});
  SetUrls(kOtherKey, {failing.Url("http")});
  Sql("UPDATE Trigger_logs SET Posted = TRUE");
  const int delivered = AddTrigger(kKey);
  const int failed = AddTrigger(kOtherKey);
  RecordedClaims claims;
  TriggerObjects objects{*watch_, *web_hooks_, *query_a_, *query_b_, bad_key_rows_, nullptr, nullptr, "Demo", &claims};
  EXPECT_THROW(ProcessTriggerTable(objects, poster_), StatusError);
  EXPECT_EQ(IdOf(ok.NextRequest()), delivered);
  EXPECT_EQ(claims.AllMarked(), std::set<std::int64_t>{delivered});
  EXPECT_FALSE(claims.open);

  RecordedClaims refusing;
  refusing.fail_finish = true;
  SetUrls(kOtherKey, {ok.Url("http")});
  objects.claims = &refusing;
  EXPECT_NO_THROW(ProcessTriggerTable(objects, poster_));
  EXPECT_EQ(refusing.abandoned, 1);
  EXPECT_TRUE(refusing.marked.empty());
  EXPECT_TRUE(Logged("Exception setting posted", "marking refused"));
  EXPECT_FALSE(Posted(delivered));
  EXPECT_FALSE(Posted(failed));
}

TEST_F(TriggerPassTest, TwoUrlsGetTheSameBodyInIndexOrder) {
  SinkProcess first({});
  SinkProcess second({});
  SetUrls(kKey, {first.Url("http", "/one"), second.Url("http", "/two")});
  const int row = AddTrigger(kKey);
  Pass(poster_);
  auto a = first.NextRequest();
  auto b = second.NextRequest();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, b->body);
  EXPECT_EQ(b->request_line, "POST /two HTTP/1.1");
  EXPECT_TRUE(Posted(row));
}

TEST_F(TriggerPassTest, AnErrorStatusStopsTheOtherUrlsAndTheNextPassTriesAgain) {
  SinkProcess failing({"--status", "500"});
  SinkProcess second({});
  SetUrls(kKey, {failing.Url("http"), second.Url("http")});
  const int row = AddTrigger(kKey);
  EXPECT_THROW(Pass(poster_), StatusError);
  ASSERT_TRUE(failing.NextRequest());
  EXPECT_FALSE(Posted(row));
  EXPECT_THROW(Pass(poster_), StatusError);
  ASSERT_TRUE(failing.NextRequest()) << "the next pass did not post again";
  EXPECT_FALSE(second.NextRequest(300ms)) << "the second URL was posted after a failure";
  EXPECT_TRUE(Logged("Unable to post data - error code ", "500"));
}

// Key A's receiver fails while rows of A and B alternate. Isolated, B's rows
// are all delivered in the same pass and A's later row waits behind its
// failed one without a request; not isolated, the pass ends at A's failure.
TEST_F(TriggerPassTest, AFailingKeyHoldsBackOnlyItsOwnRowsWhenIsolated) {
  struct Case {
    bool isolate;
    std::vector<bool> b_posted;  // B1, B2
  };
  for (const Case& c : {Case{true, {true, true}}, Case{false, {false, false}}}) {
    SCOPED_TRACE(c.isolate ? "isolated" : "not isolated");
    SinkProcess failing({"--status", "500"});
    SinkProcess ok({});
    SetUrls(kKey, {failing.Url("http")});
    SetUrls(kOtherKey, {ok.Url("http")});
    Sql("UPDATE Trigger_logs SET Posted = TRUE");
    const int a1 = AddTrigger(kKey), b1 = AddTrigger(kOtherKey), a2 = AddTrigger(kKey), b2 = AddTrigger(kOtherKey);
    std::chrono::steady_clock::time_point now{};
    RetrySchedule retries(
        {}, [&] { return now; }, [] { return 0.5; });
    EXPECT_TRUE(TrackedPass(c.isolate ? &retries : nullptr)) << "the failure is raised";
    EXPECT_EQ(IdOf(failing.NextRequest()), a1);
    EXPECT_FALSE(failing.NextRequest(200ms)) << "A's second row went ahead of its failed first";
    EXPECT_EQ(Posted(b1), c.b_posted[0]);
    EXPECT_EQ(Posted(b2), c.b_posted[1]);
    EXPECT_FALSE(Posted(a1));
    EXPECT_FALSE(Posted(a2));
    if (c.isolate) {
      EXPECT_EQ(IdOf(ok.NextRequest()), b1);
      EXPECT_EQ(IdOf(ok.NextRequest()), b2);
    }
    EXPECT_TRUE(Logged("Unable to post data - error code ", "500"));
  }
}

TEST_F(TriggerPassTest, AFailedUrlWaitsForItsRetryAndItsKeyFollowsInOrderOnceItAnswers) {
  SinkProcess failing({"--status", "503"});
  SinkProcess ok({});
  SetUrls(kKey, {failing.Url("http")});
  Sql("UPDATE Trigger_logs SET Posted = TRUE");
  const int a1 = AddTrigger(kKey), a2 = AddTrigger(kKey);
  std::chrono::steady_clock::time_point now{};
  RetrySchedule retries(
      {}, [&] { return now; }, [] { return 0.5; });
  EXPECT_TRUE(TrackedPass(&retries));
  ASSERT_TRUE(failing.NextRequest());
  // Changes before the retry is due post nothing.
  now += 999ms;
  EXPECT_FALSE(retries.RetryDue());
  EXPECT_FALSE(TrackedPass(&retries));
  EXPECT_FALSE(failing.NextRequest(200ms)) << "posted again before its retry";
  now += 1ms;
  EXPECT_TRUE(retries.RetryDue());
  EXPECT_TRUE(TrackedPass(&retries));
  EXPECT_EQ(IdOf(failing.NextRequest()), a1);
  now += 1999ms;  // the second failure waits 2 s
  EXPECT_FALSE(TrackedPass(&retries));
  EXPECT_FALSE(failing.NextRequest(200ms));
  // The receiver answers again (here: the key's URL now goes to one that does).
  SetUrls(kKey, {ok.Url("http")});
  EXPECT_FALSE(TrackedPass(&retries));
  EXPECT_EQ(IdOf(ok.NextRequest()), a1);
  EXPECT_EQ(IdOf(ok.NextRequest()), a2);
  EXPECT_TRUE(Posted(a1));
  EXPECT_TRUE(Posted(a2));
}

TEST_F(TriggerPassTest, EveryAttemptIsRecordedAndARowFailingTooLongIsSetAsideWithoutHoldingUpItsKey) {
  vlqz::testing::TestFolder history_folder;
  auto history = OpenSqliteHistory(history_folder / kHistoryFileName);
  SinkProcess failing({"--status", "500"});
  SinkProcess ok({});
  SetUrls(kKey, {failing.Url("http")});
  Sql("UPDATE Trigger_logs SET Posted = TRUE");
  const int a1 = AddTrigger(kKey);
  std::chrono::steady_clock::time_point now{};
  RetryOptions options;
  options.give_up_after = 5s;
  RetrySchedule retries(
      options, [&] { return now; }, [] { return 0.5; });
  EXPECT_TRUE(TrackedPass(&retries, history.get()));
  ASSERT_EQ(history->Rows(RowState::kPending, {}).size(), 1u);
  now += 5s;
  const int a2 = AddTrigger(kKey);
  SetUrls(kKey, {failing.Url("http"), ok.Url("http")});
  EXPECT_TRUE(TrackedPass(&retries, history.get()));  // a1 fails again, now 5 s after its first failure
  EXPECT_TRUE(Posted(a1)) << "set aside: marked, no longer pending";
  EXPECT_TRUE(Logged("Web hook row set aside as failed", std::to_string(a1)));
  const std::vector<RowEntry> failed = history->Rows(RowState::kFailed, {"Demo", "", 0});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].row, a1);
  EXPECT_EQ(failed[0].url, failing.Url("http"));
  EXPECT_TRUE(history->Rows(RowState::kPending, {}).empty());
  // a2 went on behind it in the same pass: its failing URL's retry was not due.
  EXPECT_FALSE(Posted(a2));

  std::vector<std::tuple<std::int64_t, std::string, int, int>> attempts;
  for (const Attempt& a : history->Attempts({"Demo", "", 0})) attempts.emplace_back(a.row, a.url, a.attempt, a.status);
  EXPECT_EQ(attempts, (std::vector<std::tuple<std::int64_t, std::string, int, int>>{
                          {a1, failing.Url("http"), 1, 500}, {a1, failing.Url("http"), 2, 500}}));

  // Queued again for the URL that answers: only that one is posted, and it is recorded.
  history->QueueRedelivery("Demo", a1, ok.Url("http"), 1);
  Sql("UPDATE Trigger_logs SET Posted = FALSE WHERE Idx = " + std::to_string(a1));
  SetUrls(kKey, {failing.Url("http"), ok.Url("http")});
  now += 10s;  // the failing URL's retry is due: a2 is tried again too
  TrackedPass(&retries, history.get());
  EXPECT_EQ(IdOf(ok.NextRequest()), a1);
  EXPECT_TRUE(Posted(a1));
  EXPECT_TRUE(history->Rows(RowState::kFailed, {}).empty());
  EXPECT_TRUE(history->Rows(RowState::kRedeliver, {}).empty());
  const std::vector<Attempt> last = history->Attempts({"Demo", "", 0});
  ASSERT_GE(last.size(), 3u);
  EXPECT_EQ(last[2].row, a1);
  EXPECT_EQ(last[2].url, ok.Url("http"));
  EXPECT_EQ(last[2].status, 200);
}

TEST_F(TriggerPassTest, HttpsInAnyLetterCaseUsesTlsAndVerifiesUnlessTurnedOff) {
  SinkProcess sink({"--https"});
  SetUrls(kKey, {"HtTpS://127.0.0.1:" + std::to_string(sink.port()) + "/hook"});
  const int row = AddTrigger(kKey);
  EXPECT_THROW(Pass(poster_), vlqz::Error);  // self-signed: refused
  EXPECT_FALSE(Posted(row));
  PostOptions trusting;
  trusting.verify_peer = false;
  Pass(WebHookPoster(trusting));
  ASSERT_TRUE(sink.NextRequest());
  EXPECT_TRUE(Posted(row));
}

TEST_F(TriggerPassTest, NoUrlForTheKeyMarksTheRowWithNothingToDo) {
  SetUrls(kKey, {});
  const int row = AddTrigger(kKey);
  Pass(poster_);
  EXPECT_TRUE(Posted(row));
  EXPECT_TRUE(Logged("Zapier response", kNothingToDo));
}

// What a dataset holds, field by field and row by row.
struct Seen {
  std::vector<std::tuple<std::string, data::TFieldType, int, std::string, std::string>> fields;
  std::string json;
  bool operator==(const Seen&) const = default;
};

Seen See(data::DataSet& rows) {
  Seen seen;
  for (std::size_t i = 0; i < rows.FieldCount(); ++i) {
    const data::Field& f = rows.field(i);
    seen.fields.emplace_back(f.name, f.type, f.size, f.source_table, f.source_column);
  }
  seen.json = rows.IsEmpty() ? std::string("(no rows)") : json::DataSetJson(rows).AsJSONArray().value_or("(no JSON)");
  return seen;
}

// OpenRowsWithId against the stored text run whole and filtered in memory.
class RowsWithIdTest : public TriggerPassTest {
 protected:
  // The rows the way the pass always had them.
  Seen Whole(const std::string& sql, std::int64_t id) {
    query_a_->Close();
    query_a_->SetSQL(sql);
    data::DataSet& rows = query_a_->Open();
    rows.SetFilter("Id = " + std::to_string(id));
    rows.SetFiltered(true);
    return See(rows);
  }
  // Checks that OpenRowsWithId gives the same as Whole, and how it got there.
  void Expect(const std::string& sql, std::int64_t id, IdSelection way) {
    SCOPED_TRACE(sql + " / Id " + std::to_string(id));
    const Seen expected = Whole(sql, id);
    EXPECT_EQ(OpenRowsWithId(*query_b_, sql, id), way);
    EXPECT_EQ(See(query_b_->rows()), expected);
  }
};

constexpr char kItemBookedOut[] =
    "SELECT T.Idx AS Id, T.Record_ID AS RecordID, I.Barcode, H.Description, T.Logged\n"
    "FROM Trigger_logs T\n"
    "  LEFT JOIN Item I ON I.Itemref = T.Record_ID\n"
    "  LEFT JOIN hetype H ON H.Type = I.Type";

TEST_F(RowsWithIdTest, AStatementOfTableColumnsIsFilteredByTheEngine) {
  const int row = AddTrigger(kKey, 123);
  const int other = AddTrigger(kKey, 124);
  Expect(kItemBookedOut, row, IdSelection::kInSql);
  Expect(kItemBookedOut, other, IdSelection::kInSql);
  Expect(kItemBookedOut, 99999, IdSelection::kInSql);
  Expect(std::string(kItemBookedOut) + ";  -- the last line\n", row, IdSelection::kInSql);
  Expect("/* booked */ SELECT Idx AS ID, Logged FROM Trigger_logs ORDER BY Logged DESC", row, IdSelection::kInSql);
  ASSERT_EQ(See(query_b_->rows()).fields.size(), 2u);
  EXPECT_EQ(std::get<0>(See(query_b_->rows()).fields[0]), "ID");
  EXPECT_EQ(query_b_->rows().RecordCount(), 1u);
}

TEST_F(RowsWithIdTest, TheStoredParametersKeepTheirValues) {
  const int row = AddTrigger(kKey, 123);
  const std::string sql = "SELECT Idx AS Id, Record_ID FROM Trigger_logs WHERE Record_ID = :Rec";
  query_a_->SetSQL(sql);
  query_a_->ParamByName("Rec").SetAsInteger(123);
  query_b_->SetSQL(sql);
  query_b_->ParamByName("Rec").SetAsInteger(123);
  Expect(sql, row, IdSelection::kInSql);
  EXPECT_EQ(query_b_->rows().RecordCount(), 1u);
  EXPECT_EQ(query_b_->ParamByName("Rec").value().AsInt64(), 123);

  query_a_->ParamByName("Rec").SetAsInteger(124);
  query_b_->ParamByName("Rec").SetAsInteger(124);
  Expect(sql, row, IdSelection::kInSql);
  EXPECT_TRUE(query_b_->rows().IsEmpty());
}

TEST_F(RowsWithIdTest, WhatTheEngineCouldChangeIsFilteredInMemory) {
  const int row = AddTrigger(kKey, 123);
  // Several statements: the rows are the last one's.
  Expect("SELECT 1 AS x; SELECT Idx AS Id, Record_ID FROM Trigger_logs", row, IdSelection::kInMemory);
  // Computed columns are typed from the whole result or the select list.
  Expect("SELECT Idx AS Id, Record_ID > 100 AS Big FROM Trigger_logs", row, IdSelection::kInMemory);
  EXPECT_EQ(query_b_->rows().field(1).type, data::TFieldType::ftBoolean);
  Expect("SELECT Idx + 0 AS Id, Record_ID FROM Trigger_logs", row, IdSelection::kInMemory);
  // Two output names that differ in letter case only.
  Expect("SELECT Idx AS Id, Record_ID AS ID FROM Trigger_logs", row, IdSelection::kInMemory);
  EXPECT_EQ(std::get<0>(See(query_b_->rows()).fields[1]), "ID");
  // An Id that is not an integer.
  Expect("SELECT APIKey AS Id, Idx FROM Trigger_logs", row, IdSelection::kInMemory);
  // Several rows with the one Id keep the stored statement's order.
  SetUrls(kKey, {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b", "http://127.0.0.1:9/c"});
  Expect("SELECT T.Idx AS Id, W.WebHookURL FROM Trigger_logs T, WebHooks W ORDER BY W.Idx DESC", row,
         IdSelection::kInMemory);
  EXPECT_GT(query_b_->rows().RecordCount(), 1u);
  // The wrapping's own parameter name is taken; the stored text finds it
  // unset, however the rows before were selected.
  Expect(kItemBookedOut, row, IdSelection::kInSql);
  Expect("SELECT Idx AS Id FROM Trigger_logs WHERE :__TriggerRowIdx IS NULL", row, IdSelection::kInMemory);
  EXPECT_EQ(query_b_->rows().RecordCount(), 1u);
}

TEST_F(RowsWithIdTest, AStatementWithoutIdFailsAsItAlwaysDid) {
  AddTrigger(kKey, 123);
  EXPECT_THROW(Whole("SELECT Record_ID FROM Trigger_logs", 1), vlqz::Error);
  try {
    OpenRowsWithId(*query_b_, "SELECT Record_ID FROM Trigger_logs", 1);
    ADD_FAILURE() << "no error";
  } catch (const vlqz::Error& e) {
    EXPECT_STREQ(e.what(), "Field 'Id' not found");
  }
}

TEST(SelectById, WrapsOneClosedRowStatementOnly) {
  EXPECT_EQ(SelectById("SELECT a AS Id FROM t; -- done"),
            "SELECT * FROM (SELECT a AS Id FROM t) AS Q WHERE Q.\"Id\" = :__TriggerRowIdx");
  EXPECT_FALSE(SelectById("SELECT 1; SELECT 2"));
  EXPECT_FALSE(SelectById("UPDATE t SET a = 1"));
  EXPECT_FALSE(SelectById("SELECT 'open FROM t"));
  EXPECT_FALSE(SelectById("SELECT (a FROM t"));
  EXPECT_FALSE(SelectById("SELECT a) FROM t"));
  EXPECT_FALSE(SelectById(""));
}

}  // namespace
}  // namespace vlqz::webhooks
