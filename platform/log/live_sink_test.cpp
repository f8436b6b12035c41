#include "platform/log/live_sink.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include <gtest/gtest.h>

#include "platform/log/line_listener_for_test.h"

namespace vlqz::log {
namespace {

using std::chrono::milliseconds;

// Waits (bounded) until the sink has dropped `count` lines.
bool WaitForDropped(const LiveSink& sink, std::uint64_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sink.dropped() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// Pushes numbered lines with `prefix` until the viewer receives one; returns it.
std::optional<std::string> PushUntilReceived(LiveSink& sink, testing::LineListener& viewer, const std::string& prefix) {
  for (int i = 0; i < 100; ++i) {
    sink.Push(prefix + std::to_string(i));
    if (auto line = viewer.NextLine(milliseconds(100))) return line;
  }
  return std::nullopt;
}

TEST(LiveSinkTest, DeliversLinesInOrder) {
  testing::LineListener viewer;
  LiveSink sink("127.0.0.1", viewer.port(), 64 * 1024);
  for (int i = 0; i < 50; ++i) sink.Push("line " + std::to_string(i));
  for (int i = 0; i < 50; ++i) {
    auto line = viewer.NextLine();
    ASSERT_TRUE(line.has_value()) << i;
    EXPECT_EQ(*line, "line " + std::to_string(i));
  }
  EXPECT_EQ(sink.dropped(), 0u);
}

TEST(LiveSinkTest, StopSendsWhatIsQueued) {
  testing::LineListener viewer;
  {
    LiveSink sink("127.0.0.1", viewer.port(), 64 * 1024);
    for (int i = 0; i < 500; ++i) sink.Push("queued " + std::to_string(i));
    sink.Stop();
    sink.Stop();
  }
  for (int i = 0; i < 500; ++i) {
    auto line = viewer.NextLine();
    ASSERT_TRUE(line.has_value()) << i;
    EXPECT_EQ(*line, "queued " + std::to_string(i));
  }
}

TEST(LiveSinkTest, DropsWhileNoViewerListensAndReachesOneThatAppearsLater) {
  testing::LineListener viewer(/*listen_now=*/false);
  LiveSink sink("127.0.0.1", viewer.port(), 64 * 1024);
  sink.Push("before");
  ASSERT_TRUE(WaitForDropped(sink, 1));

  viewer.Listen();
  auto line = PushUntilReceived(sink, viewer, "after ");
  ASSERT_TRUE(line.has_value()) << "the sink never reconnected";
  EXPECT_EQ(line->rfind("after ", 0), 0u) << *line;
}

TEST(LiveSinkTest, ReconnectsAfterTheViewerCloses) {
  testing::LineListener viewer;
  LiveSink sink("127.0.0.1", viewer.port(), 64 * 1024);
  sink.Push("first");
  ASSERT_EQ(viewer.NextLine(), "first");
  viewer.CloseConnections();

  auto line = PushUntilReceived(sink, viewer, "again ");
  ASSERT_TRUE(line.has_value()) << "the sink never reconnected";
  EXPECT_EQ(line->rfind("again ", 0), 0u);
  EXPECT_EQ(viewer.accepted(), 2u);  // a new connection, not the closed one
}

TEST(LiveSinkTest, FullQueueDropsInsteadOfBlocking) {
  testing::LineListener nobody(false);
  LiveSink sink("127.0.0.1", nobody.port(), 10);
  for (int i = 0; i < 10000; ++i) sink.Push("x");
  sink.Stop();
  EXPECT_EQ(sink.dropped(), 10000u);  // no viewer: every line is dropped one way or the other
  sink.Push("after stop");
  EXPECT_EQ(sink.dropped(), 10001u);
}

TEST(LiveSinkTest, StalledViewerCostsAtMostTheQueueAndHearsWhatItMissed) {
  testing::LineListener viewer;
  constexpr std::size_t kCapacity = 256 * 1024;
  std::atomic<std::uint64_t> told{0};
  LiveSink* self = nullptr;
  LiveSink sink("127.0.0.1", viewer.port(), kCapacity, [&](std::uint64_t dropped) {
    told += dropped;
    self->Push("missed " + std::to_string(dropped));
  });
  self = &sink;
  sink.Push("hello");
  ASSERT_EQ(viewer.NextLine(), "hello");

  // The viewer stops reading: the socket buffers fill, then the queue.
  const std::string payload(4000, 'p');
  constexpr int kLines = 12000;  // ~48 MB, far beyond the socket buffers
  std::size_t most_queued = 0;
  for (int i = 0; i < kLines; ++i) {
    sink.Push(std::to_string(i) + " " + payload);
    most_queued = std::max(most_queued, sink.queued_bytes());
  }
  sink.Push("last");
  EXPECT_LE(most_queued, kCapacity);
  EXPECT_GT(sink.dropped(), 0u);

  // The viewer reads again: the newest lines arrive, the oldest were dropped,
  // and it hears how many it missed (in one notice or several, since a notice
  // follows each batch that goes out after drops).
  bool saw_last = false;
  int newest = -1;
  std::uint64_t received = 0;
  std::uint64_t missed_lines = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(saw_last && missed_lines > 0 && told.load() == sink.dropped())) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "told " << told << " of " << sink.dropped();
    auto line = viewer.NextLine(milliseconds(200));
    if (!line) continue;
    if (*line == "last") saw_last = true;
    if (line->rfind("missed ", 0) == 0) ++missed_lines;
    if (!line->empty() && std::isdigit(static_cast<unsigned char>((*line)[0]))) {
      ++received;
      newest = std::max(newest, std::stoi(*line));
    }
  }
  EXPECT_EQ(newest, kLines - 1);
  EXPECT_LE(received, static_cast<std::uint64_t>(kLines));
  EXPECT_GE(received + sink.dropped(), static_cast<std::uint64_t>(kLines));
}

TEST(LiveSinkTest, UnresolvableHostOnlyDrops) {
  LiveSink sink("host.invalid", 3434, 10);
  sink.Push("x");
  EXPECT_TRUE(WaitForDropped(sink, 1));
}

}  // namespace
}  // namespace vlqz::log
