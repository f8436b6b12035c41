// Several service instances on one database, each with its own data folder
// and port: one of them delivers the web hooks at a time (the delivery
// lease), the others stand by and take over when it dies. On PostgreSQL the
// instances share the server's database; on the embedded engine they share
// the databases folder. Rows are written in bursts by another process.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/test_folder.h"
#include "host/settings/engine_settings.h"
#include "host/settings/settings.h"
#include "tests/demo_service.h"
#include "tests/process.h"
#include "tools/vlqzctl/webhook_sink/sink_process_for_test.h"
#include "webhooks/listener/trigger_pass.h"

namespace vlqz::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "{0B5E0000-0000-4000-8000-000000000008}";  // "Item booked out"
// The listener's log labels, after the alias.
constexpr char kLeaseTaken[] = " - Delivery Lease Taken";
constexpr char kStandingBy[] = " - Standing By";

std::string Join(const std::set<int>& ids) {
  std::ostringstream out;
  for (int id : ids) out << (out.tellp() > 0 ? " " : "") << id;
  return out.str();
}

// The "Id"s the sink received, and how often each.
class Deliveries {
 public:
  explicit Deliveries(SinkProcess& sink) : sink_(sink) {}

  // Reads requests until every id of `wanted` arrived, or none came for
  // `quiet`. True when all arrived.
  bool WaitForAll(const std::set<int>& wanted, std::chrono::milliseconds quiet = 10s) {
    while (!Missing(wanted).empty()) {
      if (!ReadOne(quiet)) return false;
    }
    return true;
  }
  // Reads until nothing comes for `quiet`.
  void Drain(std::chrono::milliseconds quiet) {
    while (ReadOne(quiet)) {
    }
  }
  // Reads until `n` distinct ids arrived (bounded).
  bool WaitForDistinct(std::size_t n, std::chrono::milliseconds quiet = 10s) {
    while (counts_.size() < n)
      if (!ReadOne(quiet)) return false;
    return true;
  }

  std::set<int> Missing(const std::set<int>& wanted) const {
    std::set<int> missing;
    for (int id : wanted)
      if (!counts_.count(id)) missing.insert(id);
    return missing;
  }
  std::set<int> Received() const {
    std::set<int> ids;
    for (const auto& [id, n] : counts_) ids.insert(id);
    return ids;
  }
  // Ids received more than once.
  std::set<int> Duplicates() const {
    std::set<int> ids;
    for (const auto& [id, n] : counts_)
      if (n > 1) ids.insert(id);
    return ids;
  }
  int Times(int id) const { return counts_.count(id) ? counts_.at(id) : 0; }

 private:
  bool ReadOne(std::chrono::milliseconds timeout) {
    auto request = sink_.NextRequest(timeout);
    if (!request) return false;
    const auto at = request->body.find("\"Id\":");
    if (at != std::string::npos) ++counts_[std::stoi(request->body.substr(at + 5))];
    return true;
  }

  SinkProcess& sink_;
  std::map<int, int> counts_;
};

// A second data folder on the demo's database: a copy of the demo folder
// with a port of its own; on the embedded engine its databases folder is the
// demo's.
class OtherInstance {
 public:
  explicit OtherInstance(const DemoService& demo) : port_(FreePort()), env_(demo.env()) {
    fs::copy(demo.path(), folder_.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto settings = settings::Settings::InFolder(folder_.path());
    settings.SetPort(port_);
    if (demo.engine() == DemoEngine::kEmbedded) {
      const fs::path shared = settings::DatabasesFolder(settings::Settings::InFolder(demo.path()));
      settings.file().WriteString(settings::kDatabaseSection, settings::kEmbeddedFolderKey, shared.string());
    }
    env_["VLQZ_DATA_DIR"] = folder_.path().string();
  }
  const std::map<std::string, std::string>& env() const { return env_; }
  unsigned short port() const { return port_; }

 private:
  TestFolder folder_;
  unsigned short port_;
  std::map<std::string, std::string> env_;
};

class ScaleOutWebHooksTest : public ::testing::TestWithParam<DemoEngine> {
 protected:
  ScaleOutWebHooksTest() : demo_(DemoOptions{GetParam(), ""}) {}

  void SetUp() override {
    ASSERT_TRUE(demo_.Init());
    demo_.OneListener();
    demo_.Sql("UPDATE WebHooks SET WebHookURL = '" + sink_.Url("http") + "'");
    demo_.Sql("UPDATE Trigger_logs SET Posted = TRUE");
  }

  // Starts an instance and waits until its listener runs; `delivering`:
  // until it holds the lease, else until it stands by.
  std::unique_ptr<Process> StartInstance(const std::map<std::string, std::string>& env, bool delivering) {
    auto service = std::make_unique<Process>("vlqz-api", std::vector<std::string>{}, env);
    EXPECT_TRUE(WaitForLog(*service, demo_.alias() + (delivering ? kLeaseTaken : kStandingBy)))
        << "running: " << service->Running() << "\n"
        << service->Stderr();
    return service;
  }

  void InsertBurst(int first, int count) { demo_.InsertTriggerRows(first, count, kKey); }
  // Writes `bursts` bursts of `size` rows from row `first` on, `pause` apart,
  // on a thread of its own.
  std::thread Writer(int first, int bursts, int size, std::chrono::milliseconds pause) {
    return std::thread([=, this] {
      for (int b = 0; b < bursts; ++b) {
        InsertBurst(first + b * size, size);
        std::this_thread::sleep_for(pause);
      }
    });
  }
  std::set<int> Unposted() { return demo_.UnpostedTriggerRows(); }
  static std::set<int> Range(int first, int count) {
    std::set<int> ids;
    for (int idx = first; idx < first + count; ++idx) ids.insert(idx);
    return ids;
  }

  SinkProcess sink_{{}};
  DemoService demo_;
};

INSTANTIATE_TEST_SUITE_P(Engines, ScaleOutWebHooksTest, ::testing::Values(DemoEngine::kEmbedded, DemoEngine::kPostgres),
                         [](const auto& info) { return EngineName(info.param); });

// Without the lease both listeners would run passes over the same unposted
// rows and post many of them twice.
TEST_P(ScaleOutWebHooksTest, TwoInstancesDeliverEveryRowOfAThousandExactlyOnce) {
  auto first = StartInstance(demo_.env(), true);
  OtherInstance other(demo_);
  auto second = StartInstance(other.env(), false);

  std::thread writer = Writer(1000, 20, 50, 100ms);
  Deliveries deliveries(sink_);
  const bool all = deliveries.WaitForAll(Range(1000, 1000));
  writer.join();
  deliveries.Drain(1500ms);  // a late second post would show here
  EXPECT_TRUE(all) << "missing: " << Join(deliveries.Missing(Range(1000, 1000)));
  EXPECT_EQ(deliveries.Duplicates(), std::set<int>{}) << "posted twice";
  EXPECT_EQ(Unposted(), std::set<int>{});
  EXPECT_EQ(Count(second->Stderr(), kLeaseTaken), 0) << second->Stderr();

  // Both serve requests meanwhile.
  EXPECT_TRUE(demo_.Serving(*first));
  for (Process* p : {first.get(), second.get()}) {
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(), 0) << p->Stderr();
  }
}

// The delivering instance is killed mid-burst. The one standing by is held
// (SIGSTOP) across the kill so that the rows in flight can be named: those
// the sink received but the dead instance had not marked posted. Only they
// arrive twice, and every row arrives.
TEST_P(ScaleOutWebHooksTest, KillingTheDeliveringInstanceHandsOverWithinFiveSecondsAndLosesNoRow) {
  auto first = StartInstance(demo_.env(), true);
  OtherInstance other(demo_);
  auto second = StartInstance(other.env(), false);

  std::thread writer = Writer(2000, 20, 50, 150ms);
  Deliveries deliveries(sink_);
  ASSERT_TRUE(deliveries.WaitForDistinct(300)) << first->Stderr();
  second->Signal(SIGSTOP);
  first->Signal(SIGKILL);
  EXPECT_EQ(first->Wait(), 128 + SIGKILL);
  deliveries.Drain(500ms);  // everything the dead instance posted
  const std::set<int> unposted = Unposted();
  std::set<int> in_flight;
  for (int id : deliveries.Received())
    if (unposted.count(id)) in_flight.insert(id);
  std::cout << "rows in flight at the kill: " << (in_flight.empty() ? "none" : Join(in_flight)) << "\n";
  EXPECT_LE(in_flight.size(), webhooks::kClaimBatchMarks) << "at most one batch of claims is open";

  second->Signal(SIGCONT);
  const auto resumed = Clock::now();
  ASSERT_TRUE(WaitForLog(*second, demo_.alias() + kLeaseTaken, 1, 5s)) << second->Stderr();
  EXPECT_LE(Clock::now() - resumed, 5s);
  const bool all = deliveries.WaitForAll(Range(2000, 1000));
  writer.join();
  deliveries.Drain(1500ms);
  EXPECT_TRUE(all) << "missing: " << Join(deliveries.Missing(Range(2000, 1000))) << "\n" << second->Stderr();
  EXPECT_EQ(deliveries.Duplicates(), in_flight) << "posted twice";
  for (int id : in_flight) EXPECT_EQ(deliveries.Times(id), 2) << id;
  EXPECT_EQ(Unposted(), std::set<int>{});
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(), 0) << second->Stderr();
}

}  // namespace
}  // namespace vlqz::testing
