// A receiver that fails now and then, and a service killed (SIGKILL) while a
// burst of trigger rows is being delivered to it, signed: once the service
// is started again, every row has reached the receiver with a success
// answer. A row is marked posted only after its delivery succeeded, so the
// only rows that may arrive twice are those whose post had succeeded when
// the kill came and whose marking had not been written yet; their
// webhook-id, the same on every attempt, lets the receiver tell the repeats.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/scrambler.h"
#include "host/settings/settings.h"
#include "tests/demo_service.h"
#include "tests/process.h"
#include "tools/vlqzctl/webhook_sink/sink_process_for_test.h"
#include "webhooks/delivery/signature.h"
#include "webhooks/listener/trigger_pass.h"

namespace vlqz::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kKey[] = "{0B5E0000-0000-4000-8000-000000000008}";  // "Item booked out"

std::string Join(const std::set<int>& ids) {
  std::ostringstream out;
  for (int id : ids) out << (out.tellp() > 0 ? " " : "") << id;
  return out.str();
}

bool IsSuccess(int status) { return status >= 200 && status < 300; }

// What the sink received: per request the row ("Id" of the body), the
// webhook-id, the answer and the signature check.
class Receipts {
 public:
  struct Receipt {
    int row = -1;
    std::string message_id;
    int status = 0;
    std::string signature;
  };

  explicit Receipts(SinkProcess& sink) : sink_(sink) {}

  // Reads requests until `n` rows were answered with success, or none came
  // for `quiet`. True when they were.
  bool WaitForDelivered(std::size_t n, std::chrono::milliseconds quiet) {
    while (Delivered().size() < n)
      if (!ReadOne(quiet)) return false;
    return true;
  }
  // Reads requests until every row of `wanted` was answered with success, or
  // none came for `quiet`. True when all were.
  bool WaitForAll(const std::set<int>& wanted, std::chrono::milliseconds quiet) {
    while (!Missing(wanted).empty())
      if (!ReadOne(quiet)) return false;
    return true;
  }
  // Reads until nothing comes for `quiet`.
  void Drain(std::chrono::milliseconds quiet) {
    while (ReadOne(quiet)) {
    }
  }

  const std::vector<Receipt>& all() const { return all_; }
  std::size_t size() const { return all_.size(); }

  // The rows answered with success among the first `count` receipts (all
  // by default).
  std::set<int> Delivered(std::size_t count = SIZE_MAX) const {
    std::set<int> rows;
    for (std::size_t i = 0; i < all_.size() && i < count; ++i)
      if (IsSuccess(all_[i].status)) rows.insert(all_[i].row);
    return rows;
  }
  std::set<int> Missing(const std::set<int>& wanted) const {
    const std::set<int> delivered = Delivered();
    std::set<int> missing;
    for (int row : wanted)
      if (!delivered.count(row)) missing.insert(row);
    return missing;
  }

 private:
  bool ReadOne(std::chrono::milliseconds timeout) {
    auto request = sink_.NextRequest(timeout);
    if (!request) return false;
    Receipt r;
    const auto at = request->body.find("\"Id\":");
    if (at != std::string::npos) r.row = std::stoi(request->body.substr(at + 5));
    r.message_id = request->Header("webhook-id").value_or("");
    r.status = request->answered;
    r.signature = request->signature;
    all_.push_back(r);
    return true;
  }

  SinkProcess& sink_;
  std::vector<Receipt> all_;
};

class KilledServiceWebHooksTest : public ::testing::TestWithParam<DemoEngine> {
 protected:
  static constexpr int kFirstRow = 1000;
  static constexpr int kRows = 300;

  KilledServiceWebHooksTest() : demo_(DemoOptions{GetParam(), ""}) {}

  void SetUp() override {
    ASSERT_TRUE(demo_.Init());
    demo_.OneListener();
    auto settings = settings::Settings::InFolder(demo_.path());
    settings.file().WriteString("WebHooks", "SigningSecret",
                                PasswordScrambler::Encrypt(secret_, settings.ScramblerStartKey()));
    // Test-only: 10 ms check ticks and 20 ms before a failed URL is tried
    // again, so that a hundred failures take a few seconds, not minutes.
    settings.file().WriteInteger("WebHooks", "TestCheckInterval", 10);
    settings.file().WriteInteger("WebHooks", "TestRetryDelay", 20);
    settings.file().WriteInteger("WebHooks", "MaxRetryDelay", 1);
    demo_.Sql("UPDATE WebHooks SET WebHookURL = '" + sink_.Url("http") + "'");
    demo_.Sql("UPDATE Trigger_logs SET Posted = TRUE");
  }

  std::unique_ptr<Process> StartService() {
    auto service = std::make_unique<Process>("vlqz-api", std::vector<std::string>{}, demo_.env());
    EXPECT_TRUE(WaitForLog(*service, "Check WebHook Table timer set")) << "running: " << service->Running() << "\n"
                                                                       << service->Stderr();
    return service;
  }

  // Rows kFirstRow .. kFirstRow+kRows-1 of key kKey, in one statement.
  void InsertBurst() { demo_.InsertTriggerRows(kFirstRow, kRows, kKey); }
  std::set<int> Burst() const {
    std::set<int> rows;
    for (int idx = kFirstRow; idx < kFirstRow + kRows; ++idx) rows.insert(idx);
    return rows;
  }
  std::set<int> Unposted() { return demo_.UnpostedTriggerRows(); }
  // Waits (bounded) until no row is left unposted; returns those left.
  std::set<int> WaitUntilAllPosted() {
    std::set<int> left = Unposted();
    for (int i = 0; i < 150 && !left.empty(); ++i) {
      std::this_thread::sleep_for(200ms);
      left = Unposted();
    }
    return left;
  }

  const std::string secret_ = webhooks::NewSigningSecret();
  // Every third request is answered 500; each post's signature is checked.
  SinkProcess sink_{{"--fail-every", "3", "--secret", secret_}};
  DemoService demo_;
};

INSTANTIATE_TEST_SUITE_P(Engines, KilledServiceWebHooksTest,
                         ::testing::Values(DemoEngine::kEmbedded, DemoEngine::kPostgres),
                         [](const auto& info) { return EngineName(info.param); });

TEST_P(KilledServiceWebHooksTest, AFlakyReceiverAndAKilledServiceLoseNoRow) {
  auto service = StartService();
  InsertBurst();
  Receipts receipts(sink_);
  ASSERT_TRUE(receipts.WaitForDelivered(kRows / 3, 20s)) << service->Stderr();
  service->Signal(SIGKILL);
  EXPECT_EQ(service->Wait(), 128 + SIGKILL);
  receipts.Drain(1s);  // everything the killed service posted
  const std::size_t before_restart = receipts.size();
  const std::set<int> left = Unposted();
  ASSERT_FALSE(left.empty()) << "the burst was delivered before the kill: nothing was left to lose";
  // Posted with success, but not marked posted when the kill came.
  std::set<int> in_flight;
  for (int row : receipts.Delivered(before_restart))
    if (left.count(row)) in_flight.insert(row);
  // The embedded engine marks each row right after its delivery; on
  // PostgreSQL the markings of a batch of claims are written as it ends.
  const std::size_t most_in_flight = GetParam() == DemoEngine::kPostgres ? webhooks::kClaimBatchMarks : 1;
  EXPECT_LE(in_flight.size(), most_in_flight) << Join(in_flight);

  service = StartService();
  const bool all = receipts.WaitForAll(Burst(), 20s);
  const std::set<int> unposted = WaitUntilAllPosted();
  receipts.Drain(1s);  // a late repeat would show here
  EXPECT_TRUE(all) << "never answered with success: " << Join(receipts.Missing(Burst())) << "\n" << service->Stderr();
  EXPECT_EQ(unposted, std::set<int>{}) << service->Stderr();

  // Each row keeps one webhook-id over all its attempts and the restart, and
  // no two rows share one.
  std::map<int, std::set<std::string>> ids_of_row;
  std::map<std::string, std::set<int>> rows_of_id;
  std::map<std::string, int> successes_of_id;
  int failures = 0, without_id = 0, unsigned_or_invalid = 0;
  for (const auto& r : receipts.all()) {
    if (r.message_id.empty()) ++without_id;
    ids_of_row[r.row].insert(r.message_id);
    rows_of_id[r.message_id].insert(r.row);
    if (IsSuccess(r.status)) ++successes_of_id[r.message_id];
    if (r.status == 500) ++failures;
    if (r.signature != "valid") ++unsigned_or_invalid;
  }
  std::set<int> changed_id, shared_id;
  for (const auto& [row, ids] : ids_of_row)
    if (ids.size() != 1) changed_id.insert(row);
  for (const auto& [id, rows] : rows_of_id)
    if (rows.size() != 1) shared_id.insert(rows.begin(), rows.end());
  EXPECT_EQ(changed_id, std::set<int>{}) << "rows whose webhook-id changed between attempts";
  EXPECT_EQ(shared_id, std::set<int>{}) << "rows sharing a webhook-id";
  EXPECT_EQ(without_id, 0) << "posts without a webhook-id";
  EXPECT_EQ(unsigned_or_invalid, 0) << "posts without a valid signature";
  EXPECT_GT(failures, 0) << "the receiver never failed: no retry was tested";

  // Repeats: the same webhook-id answered with success more than once.
  std::set<int> repeated;
  for (const auto& [id, n] : successes_of_id)
    if (n > 1) repeated.insert(*rows_of_id[id].begin());
  std::cout << receipts.size() << " posts (" << failures << " answered 500) for " << kRows << " rows; "
            << before_restart << " before the kill, " << left.size()
            << " rows left unposted by it; repeats: " << repeated.size()
            << (repeated.empty() ? "" : " (rows " + Join(repeated) + ")") << "\n";
  EXPECT_EQ(repeated, in_flight) << "only rows whose marking the kill prevented may arrive twice";

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0) << service->Stderr();
}

}  // namespace
}  // namespace vlqz::testing
