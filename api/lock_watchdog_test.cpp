// The parse lock held through a web module's watchdog: the watchdog ends a
// stuck hold once, a waiter then takes the lock, and the late release of the
// stuck holder does not free the waiter's hold.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "api/sql/parse_lock.h"
#include "api/web_module.h"
#include "platform/log/log.h"
#include "platform/log/request_scope.h"

namespace vlqz::api {
namespace {

TEST(ModuleLockWatchdogTest, EndsAStuckHoldOnceAndALateReleaseFreesNothing) {
  ApiOptions options;
  WebModule module(options);
  module.LockWatchdogTimer().SetInterval(std::chrono::milliseconds(5));
  ParseLock lock;
  ParseLockHold stuck = lock.Take(module.ParseLockWatchdog());
  ASSERT_TRUE(lock.Taken());
  // The waiter blocks until the watchdog ends the stuck hold.
  ParseLockHold waiter = lock.Take();
  EXPECT_TRUE(lock.Taken());
  EXPECT_FALSE(module.LockWatchdogTimer().Armed());
  stuck.Release();
  EXPECT_TRUE(lock.Taken()) << "the late release freed the waiter's hold";
  waiter.Release();
  EXPECT_FALSE(lock.Taken());
}

// The watchdog ends the hold on its timer's thread; its entry still belongs
// to the request whose module armed it.
TEST(ModuleLockWatchdogTest, TheLockTimeoutEntryCarriesTheRequestsId) {
  std::mutex mu;
  std::vector<log::Entry> timeouts;
  int observer = log::AddObserver([&](const log::Entry& e) {
    std::lock_guard guard(mu);
    if (e.label == "Lock timeout") timeouts.push_back(e);
  });
  {
    log::RequestScope scope("abcdef0123456789");
    ApiOptions options;
    WebModule module(options);
    module.LockWatchdogTimer().SetInterval(std::chrono::milliseconds(5));
    ParseLock lock;
    ParseLockHold stuck = lock.Take(module.ParseLockWatchdog());
    ParseLockHold waiter = lock.Take();  // returns once the watchdog fired
    waiter.Release();
  }
  log::RemoveObserver(observer);
  std::lock_guard guard(mu);
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0].request_id, "abcdef0123456789");
  EXPECT_EQ(timeouts[0].level, log::Level::kWarning);
}

}  // namespace
}  // namespace vlqz::api
