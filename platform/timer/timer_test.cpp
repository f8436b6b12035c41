/*
 * Exercises Timer against the real clock and the shared timer thread. Handlers tick a Counter, and
 * tests block on it with a time limit instead of guessing how long a firing takes. Short sleeps
 * are used where the point is that nothing more happens.
 */
#include "platform/timer/timer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace vlqz {
namespace {

using namespace std::chrono_literals;

// Counts firings and lets a test wait for a number of them (bounded wait).
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  int fired = 0;
  void Tick() {
    std::lock_guard l(m);
    ++fired;
    cv.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock l(m);
    // Gives false after 5 s without n firings, so a dead timer fails the test instead of hanging
    // it.
    return cv.wait_for(l, 5s, [&] { return fired >= n; });
  }
  int Value() {
    std::lock_guard l(m);
    return fired;
  }
};

TEST(TimerTest, CreatedDisarmedAndNeverFires) {
  Counter c;
  {
    Timer t(1ms, [&] { c.Tick(); });
    EXPECT_FALSE(t.Armed());
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(c.Value(), 0);
}

TEST(TimerTest, ArmedTimerRepeatsUntilDisarmed) {
  Counter c;
  Timer t(2ms, [&] { c.Tick(); });
  t.Arm();
  ASSERT_TRUE(c.WaitFor(3));
  t.Disarm();
  std::this_thread::sleep_for(20ms);  // let a firing in progress end
  int after = c.Value();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(c.Value(), after);
  EXPECT_FALSE(t.Armed());
}

TEST(TimerTest, HandlerCanDisarmItsOwnTimer) {
  Counter c;
  std::unique_ptr<Timer> t;
  t = std::make_unique<Timer>(1ms, [&] {
    // Disarm bumps the generation, so the timer thread finds a mismatch after the handler and does
    // not schedule it again.
    t->Disarm();
    c.Tick();
  });
  t->Arm();
  ASSERT_TRUE(c.WaitFor(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(c.Value(), 1);
}

TEST(TimerTest, DestructorWaitsForRunningHandler) {
  std::atomic<bool> started{false}, finished{false};
  auto t = std::make_unique<Timer>(1ms, [&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  t->Arm();
  while (!started) std::this_thread::yield();
  // The handler is known to be inside its 50 ms sleep here, so the destructor has to wait for it.
  t.reset();
  EXPECT_TRUE(finished);
}

TEST(TimerTest, DestroyedFromInsideItsHandlerDoesNotDeadlock) {
  Counter c;
  std::unique_ptr<Timer> t;
  t = std::make_unique<Timer>(1ms, [&] {
    // The destructor sees that it runs on the handler's own thread and returns without waiting.
    // The lambda survives its Timer because the timer thread calls a copy of it.
    t.reset();
    c.Tick();
  });
  t->Arm();
  ASSERT_TRUE(c.WaitFor(1));
}

}  // namespace
}  // namespace vlqz
