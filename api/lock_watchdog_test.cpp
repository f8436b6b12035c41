// The parse lock held through a web module's watchdog: the watchdog ends a
// stuck hold once, a waiter then takes the lock, and the late release of the
// stuck holder does not free the waiter's hold.
#include <gtest/gtest.h>

#include "api/sql/parse_lock.h"
#include "api/web_module.h"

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

}  // namespace
}  // namespace vlqz::api
