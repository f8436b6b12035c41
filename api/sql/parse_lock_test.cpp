/*
 * Drives ParseLock from one thread and from several, checking its log entries, its counters, the
 * hand-over to a waiter and a watchdog that ends a hold early. LockLog collects entries through a
 * log observer and also synchronises threads, since a test can block until a waiter has logged
 * that it waits. Flag reports progress out of a second thread, and FakeModule owns the timer and
 * the slot for the function that ends a hold. Wait rounds last an hour where only a wake-up may
 * let the waiter in, and milliseconds where rounds must run out.
 */
#include "api/sql/parse_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"

namespace vlqz::api {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventWait = 10s;  // bound for waiting on an event, never expected

// Records the lock's log entries and lets a test wait for one.
class LockLog {
 public:
  LockLog() {
    id_ = log::AddObserver([this](const log::Entry& e) {
      // Dropping other labels keeps unrelated logging out of the exact lists the tests compare.
      if (e.label.find("critical") == std::string::npos && e.label != "Lock timeout") return;
      std::lock_guard lock(mutex_);
      entries_.push_back(e.label + "|" + e.value);
      changed_.notify_all();
    });
  }
  // The callback captures `this`, so it is removed here, before the mutex and the vector are
  // destroyed.
  ~LockLog() { log::RemoveObserver(id_); }

  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  int CountLabel(const std::string& label) {
    std::lock_guard lock(mutex_);
    int n = 0;
    // A match at position 0 is a prefix test, and the "|" makes it cover the whole label; each hit
    // adds 1.
    for (const auto& e : entries_) n += e.rfind(label + "|", 0) == 0;
    return n;
  }
  bool WaitForLabel(const std::string& label, int times) {
    std::unique_lock lock(mutex_);
    // The predicate runs before the first sleep, so entries logged before this call count too. The
    // result is false once kEventWait has passed.
    return changed_.wait_for(lock, kEventWait, [&] {
      int n = 0;
      for (const auto& e : entries_) n += e.rfind(label + "|", 0) == 0;
      return n >= times;
    });
  }

 private:
  int id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// A latch with a bounded wait.
class Flag {
 public:
  void Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    // A Set that came before the Wait is not lost, because `set_` is tested before sleeping.
    return cv_.wait_for(lock, kEventWait, [&] { return set_; });
  }
  bool IsSet() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Stands in for the web module's side of the watchdog: the timer fires,
// disarms itself and calls the hold ender once.
struct FakeModule {
  explicit FakeModule(std::chrono::milliseconds interval) : timer(interval, [this] { OnLockTimeout(); }) {}

  // The returned setter captures `this`, so the module has to outlive each hold taken with it.
  // Storing an empty function clears the slot.
  LockWatchdog Watchdog() {
    return {&timer, [this](std::function<void()> ender) {
              std::lock_guard lock(mutex);
              end_hold = std::move(ender);
            }};
  }
  void OnLockTimeout() {
    timer.Disarm();
    std::function<void()> ender;
    {
      std::lock_guard lock(mutex);
      // Swapping empties the slot under the mutex, so a second timeout finds nothing to call. The
      // ender runs after the mutex is let go, as it would deadlock if it came back through the
      // setter.
      ender.swap(end_hold);
    }
    if (ender) ender();
  }

  Timer timer;
  std::mutex mutex;
  std::function<void()> end_hold;
};

TEST(ParseLock, UncontendedTakeLogsAndCounts) {
  ParseLock lock;
  LockLog entries;
  {
    ParseLockHold hold = lock.Take();
    EXPECT_TRUE(lock.Taken());
    EXPECT_EQ(lock.SQL_Lock_Count(), 1);
    EXPECT_EQ(lock.SQL_Lock_Waiting(), 0);
    hold.Release();
    hold.Release();  // a second release does nothing
  }
  EXPECT_FALSE(lock.Taken());
  EXPECT_EQ(lock.SQL_Lock_Count(), 0);
  // The number after "|" is the entry's value. The second Release must not add a fourth entry.
  EXPECT_EQ(entries.Entries(), (std::vector<std::string>{"Attempting critical lock|0", "Got critical lock - |1",
                                                         "Leaving critical section - |1"}));
}

TEST(ParseLock, ConcurrentTakersAllSucceedOneAtATime) {
  ParseLock lock;
  lock.SetWaitRound(5ms);
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&] {
      ParseLockHold hold = lock.Take();
      int now = ++inside;
      int seen = max_inside.load();
      // Raises the maximum to `now`. A failed exchange reloads `seen`, so the loop stops once
      // another thread has stored a value at least as high.
      while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      // Has to precede Release: the next taker may enter at once and would otherwise count 2.
      --inside;
      hold.Release();
      ++done;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 20);
  EXPECT_EQ(max_inside.load(), 1);
  EXPECT_FALSE(lock.Taken());
  EXPECT_EQ(lock.SQL_Lock_Count(), 0);
  EXPECT_EQ(lock.SQL_Lock_Waiting(), 0);
}

TEST(ParseLock, WaiterTakesTheLockOnReleaseWithoutFinishingItsRound) {
  ParseLock lock;
  lock.SetWaitRound(std::chrono::hours(1));  // a sleeping waiter would never get it
  LockLog entries;
  ParseLockHold first = lock.Take();
  Flag got;
  std::thread waiter([&] {
    ParseLockHold second = lock.Take();
    got.Set();
  });
  // Makes sure the waiter is really waiting before the release; otherwise it could find the lock
  // free and prove nothing.
  ASSERT_TRUE(entries.WaitForLabel("Waiting for critical lock - ", 1));
  EXPECT_EQ(lock.SQL_Lock_Waiting(), 1);
  EXPECT_FALSE(got.IsSet());
  first.Release();
  EXPECT_TRUE(got.Wait());
  // Joining also means `second` has been destroyed, which gives the lock back before the last
  // check.
  waiter.join();
  EXPECT_EQ(entries.CountLabel("Waiting for critical lock - "), 1);
  EXPECT_FALSE(lock.Taken());
}

TEST(ParseLock, OneWaitingEntryPerRound) {
  ParseLock lock;
  lock.SetWaitRound(1ms);
  LockLog entries;
  ParseLockHold first = lock.Take();
  // The returned hold is a temporary, so the waiter lets go again at the end of the statement.
  std::thread waiter([&] { lock.Take(); });
  ASSERT_TRUE(entries.WaitForLabel("Waiting for critical lock - ", 3));
  first.Release();
  waiter.join();
  for (const auto& e : entries.Entries())
    if (e.rfind("Waiting", 0) == 0) {
      EXPECT_EQ(e, "Waiting for critical lock - |1");
    }
  EXPECT_EQ(entries.CountLabel("Got critical lock - "), 2);
}

TEST(ParseLock, WatchdogIsArmedOnTakeAndDisarmedOnRelease) {
  ParseLock lock;
  FakeModule module(std::chrono::hours(1));
  ParseLockHold hold = lock.Take(module.Watchdog());
  EXPECT_TRUE(module.timer.Armed());
  {
    // This guard must end before Release, which clears the slot through a setter that locks the
    // same mutex.
    std::lock_guard l(module.mutex);
    EXPECT_TRUE(static_cast<bool>(module.end_hold));
  }
  hold.Release();
  EXPECT_FALSE(module.timer.Armed());
  std::lock_guard l(module.mutex);
  EXPECT_FALSE(static_cast<bool>(module.end_hold));
}

TEST(ParseLock, WatchdogEndsAHoldOnceAndTheLateReleaseFreesNothing) {
  ParseLock lock;
  FakeModule module(std::chrono::hours(1));
  ParseLockHold stuck = lock.Take(module.Watchdog());
  std::function<void()> ender;
  {
    std::lock_guard l(module.mutex);
    // Copied now because the timeout empties the slot, and the stray call below needs the
    // function.
    ender = module.end_hold;
  }
  module.OnLockTimeout();  // what the timer thread does when it fires
  EXPECT_FALSE(lock.Taken());
  ParseLockHold next = lock.Take();  // the lock is free again
  ender();                           // a stray second call ends nothing
  EXPECT_TRUE(lock.Taken());
  stuck.Release();  // the stuck holder finally lets go
  EXPECT_TRUE(lock.Taken()) << "a hold ended by the watchdog must not be released again";
  EXPECT_EQ(lock.SQL_Lock_Count(), 1);
  next.Release();
  EXPECT_FALSE(lock.Taken());
  EXPECT_EQ(lock.SQL_Lock_Count(), 0);
}

TEST(ParseLock, FiringWatchdogLetsAWaiterIn) {
  ParseLock lock;
  lock.SetWaitRound(std::chrono::hours(1));
  FakeModule module(20ms);
  ParseLockHold stuck = lock.Take(module.Watchdog());
  Flag got;
  ParseLockHold taken_by_waiter;
  std::thread waiter([&] {
    // Assigned to the outer variable so that the hold outlives the thread; the main thread touches
    // it only after the join.
    taken_by_waiter = lock.Take();
    got.Set();
  });
  EXPECT_TRUE(got.Wait());
  waiter.join();
  EXPECT_FALSE(module.timer.Armed());
  stuck.Release();
  EXPECT_TRUE(lock.Taken());
  taken_by_waiter.Release();
  EXPECT_FALSE(lock.Taken());
}

TEST(ParseLock, ProcessLockIsOneObject) { EXPECT_EQ(&SQL_lock(), &SQL_lock()); }

}  // namespace
}  // namespace vlqz::api
