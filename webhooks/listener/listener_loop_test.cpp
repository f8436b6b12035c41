/*
 * Checks the loop with real threads: first that tasks and both kinds of tick run one after
 * another, then what Stop does to running, queued and later tasks. Promises mark the moments the
 * tests wait for, and atomics carry the results between threads.
 */
#include "webhooks/listener/listener_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace vlqz::webhooks {
namespace {

using namespace std::chrono_literals;

TEST(ListenerLoopTest, TasksAndTicksRunOnOneThreadNeverOverlapping) {
  ListenerLoop loop(5ms, 5ms);
  std::atomic<int> running{0}, overlaps{0}, checks{0}, reconnects{0};
  std::promise<void> enough;
  std::atomic<bool> signalled{false};
  auto enter = [&] {
    // A previous value other than 0 means another task or tick is inside at the same moment; the
    // yield gives such an overlap a chance to show.
    if (running.fetch_add(1) != 0) ++overlaps;
    std::this_thread::yield();
    running.fetch_sub(1);
  };
  loop.Start(
      [&] {
        enter();
        // Ticks 1 to 19 switch the timer on again and tick 20 does not, hence exactly 20 checks.
        if (++checks < 20) loop.SetCheckTimer(true);
      },
      [&] {
        enter();
        // Reconnect ticks go on after the goal is reached, and a second set_value would throw, so
        // exchange lets just one through.
        if (++reconnects >= 20 && checks.load() >= 20 && !signalled.exchange(true)) enough.set_value();
      });
  loop.SetCheckTimer(true);
  loop.SetReconnectTimer(true);
  for (int i = 0; i < 50; ++i) loop.Post(enter);
  ASSERT_EQ(enough.get_future().wait_for(10s), std::future_status::ready);
  loop.Stop();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(checks.load(), 20);  // one-shot: only re-armed ticks come again
  EXPECT_FALSE(loop.CheckTimerOn());
}

TEST(ListenerLoopTest, StopWaitsForTheRunningTaskAndDropsLaterOnes) {
  // One-hour intervals keep ticks out of this test.
  auto loop = std::make_shared<ListenerLoop>(1h, 1h);
  loop->Start({}, {});
  std::promise<void> started;
  std::atomic<bool> finished{false}, later_ran{false};
  loop->Post([&] {
    started.set_value();
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  loop->Post([&] { later_ran = true; });
  // Ensures that Stop meets the first task while it runs, with the second still queued behind it.
  started.get_future().wait();
  loop->Stop();
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(later_ran.load());
  loop->Post([&] { later_ran = true; });  // after Stop: dropped
  EXPECT_FALSE(later_ran.load());
}

}  // namespace
}  // namespace vlqz::webhooks
