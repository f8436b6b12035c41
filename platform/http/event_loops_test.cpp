/*
 * Checks how connections are spread over the loops and what becomes of a loop while its handler
 * blocks. The blocking cases share one helper, which queues a handler and behind it the task that
 * handler waits for, so the wait succeeds only if another thread takes the loop. Hand-over times
 * lie far below or far above the handler's two-second wait, which keeps the watcher's effect apart
 * from that of an explicit release.
 */
#include "platform/http/event_loops.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace vlqz::http {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(EventLoopsTest, ANewConnectionStaysOnTheAcceptingLoopUntilItCarriesTwoMore) {
  EventLoops loops(3, 5ms, 1);
  struct Step {
    std::size_t opened_on;  // a connection opened on this loop before picking
    std::size_t picked;
  } steps[] = {{0, 0}, {0, 1}, {1, 2}, {2, 0}, {0, 1}};
  // The counts after each opening are (1,0,0), (2,0,0), (2,1,0), (2,1,1) and (3,1,1). A lead of
  // one keeps the pick at loop 0; a lead of two moves it to the least loaded loop, the lower index
  // on a tie.
  for (const auto& step : steps) {
    loops.ConnectionOpened(step.opened_on);
    EXPECT_EQ(loops.Pick(), step.picked);
  }
  // Back to (1,1,1): with no lead left, loop 0 is picked again.
  loops.ConnectionClosed(0);
  loops.ConnectionClosed(0);
  EXPECT_EQ(loops.Pick(), 0u);
}

// One loop whose handler waits for a task queued behind it on the same loop:
// only a hand-over lets that task run. `release` makes the handler give the
// loop away itself; the watcher's hand-over time is given.
bool QueuedTaskRunsWhileTheHandlerWaits(std::chrono::milliseconds hand_over_after, bool release) {
  EventLoops loops(1, hand_over_after, 2);
  loops.Start();
  std::promise<void> queued_ran;
  std::promise<bool> handled;
  std::promise<std::thread::id> continued_on;
  std::thread::id handler_thread;
  asio::post(loops.context(0), [&] {
    loops.RunInline(0, [&]() -> std::function<void()> {
      handler_thread = std::this_thread::get_id();
      if (release) ReleaseEventLoop();
      // The limit ends the wait when nobody takes the loop over; without it the handler would wait
      // forever for a task queued behind it.
      handled.set_value(queued_ran.get_future().wait_for(2s) == std::future_status::ready);
      return [&] { continued_on.set_value(std::this_thread::get_id()); };
    });
  });
  asio::post(loops.context(0), [&] { queued_ran.set_value(); });
  const bool ran = handled.get_future().get();
  auto continued = continued_on.get_future();
  EXPECT_EQ(continued.wait_for(5s), std::future_status::ready) << "the handler's continuation never ran";
  if (ran) {
    EXPECT_NE(continued.get(), handler_thread) << "the loop was handed over, yet its old thread went on";
  }
  // The posted tasks refer to the locals above, and the promises are destroyed before `loops`, so
  // the loop is stopped while they still exist.
  loops.Stop();
  return ran;
}

TEST(EventLoopsTest, AHandlerThatReleasesItsLoopLetsTheLoopGoOnAtOnce) {
  EXPECT_TRUE(QueuedTaskRunsWhileTheHandlerWaits(std::chrono::hours(1), true));
}

TEST(EventLoopsTest, TheWatcherHandsOverALoopHeldTooLong) {
  EXPECT_TRUE(QueuedTaskRunsWhileTheHandlerWaits(5ms, false));
}

TEST(EventLoopsTest, WithoutAHandOverTheLoopWaitsForItsHandler) {
  EXPECT_FALSE(QueuedTaskRunsWhileTheHandlerWaits(std::chrono::hours(1), false));
}

TEST(EventLoopsTest, ReleasingOutsideALoopDoesNothing) {
  // Called on the test's own thread, before this test has created a loop.
  ReleaseEventLoop();
  EventLoops loops(1, std::chrono::hours(1), 1);
  loops.Start();
  std::promise<std::thread::id> first, second;
  asio::post(loops.context(0), [&] {
    loops.RunInline(0, [&]() -> std::function<void()> {
      return [&] { first.set_value(std::this_thread::get_id()); };
    });
  });
  asio::post(loops.context(0), [&] { second.set_value(std::this_thread::get_id()); });
  auto a = first.get_future(), b = second.get_future();
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(a.get(), b.get()) << "a handler that kept its loop goes on running it";
  loops.Stop();
}

}  // namespace
}  // namespace vlqz::http
