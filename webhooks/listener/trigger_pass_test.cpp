#include "webhooks/listener/trigger_pass.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "host/settings/test_folder.h"
#include "platform/db/demo/demo_database.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/log/log.h"
#include "tools/vlqzctl/webhook_sink/sink_process_for_test.h"

namespace vlqz::webhooks {
namespace {

using namespace std::chrono_literals;
using vlqz::testing::SinkProcess;

constexpr char kPassword[] = "{A1B2C3D4-0009-0009-0009-000000000001}";
constexpr char kKey[] = "{0B5E0000-0000-4000-8000-000000000008}";        // "Item booked out"
constexpr char kEmptyKey[] = "{0B5E0000-0000-4000-8000-000000000020}";   // its result has no rows
constexpr char kUnknownKey[] = "{0B5E0000-0000-4000-8000-0000000000FF}";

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
    int idx = 100;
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
    TriggerObjects objects{*watch_, *web_hooks_, *query_a_, *query_b_};
    ProcessTriggerTable(objects, poster);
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
  WebHookPoster poster_;
  int observer_ = -1;
  std::mutex mu_;
  std::multimap<std::string, std::string> labels_;
};

TEST_F(TriggerPassTest, DeliversTheFilteredRowsAndMarksEveryRowThatNeedsNoMore) {
  SinkProcess sink({});
  SetUrls(kKey, {sink.Url("http")});
  const int null_key = AddTrigger("");
  const int null_guid = AddTrigger(kNullGuid);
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

}  // namespace
}  // namespace vlqz::webhooks
