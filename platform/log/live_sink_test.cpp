#include "platform/log/live_sink.h"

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
  LiveSink sink("127.0.0.1", viewer.port(), 100);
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
    LiveSink sink("127.0.0.1", viewer.port(), 1000);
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
  LiveSink sink("127.0.0.1", viewer.port(), 100);
  sink.Push("before");
  ASSERT_TRUE(WaitForDropped(sink, 1));

  viewer.Listen();
  auto line = PushUntilReceived(sink, viewer, "after ");
  ASSERT_TRUE(line.has_value()) << "the sink never reconnected";
  EXPECT_EQ(line->rfind("after ", 0), 0u) << *line;
}

TEST(LiveSinkTest, ReconnectsAfterTheViewerCloses) {
  testing::LineListener viewer;
  LiveSink sink("127.0.0.1", viewer.port(), 100);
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

TEST(LiveSinkTest, UnresolvableHostOnlyDrops) {
  LiveSink sink("host.invalid", 3434, 10);
  sink.Push("x");
  EXPECT_TRUE(WaitForDropped(sink, 1));
}

}  // namespace
}  // namespace vlqz::log
