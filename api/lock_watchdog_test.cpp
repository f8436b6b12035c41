// The parse lock held through a web module's watchdog: the watchdog ends a
// stuck hold once, a waiter then takes the lock, and the late release of the
// stuck holder does not free the waiter's hold.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "api/sql/parse_lock.h"
#include "api/web_module.h"

namespace vlqz::api {
namespace {

namespace fs = std::filesystem;

TEST(ModuleLockWatchdogTest, EndsAStuckHoldOnceAndALateReleaseFreesNothing) {
  fs::path dir = fs::temp_directory_path() / ("vlqz-lockwatchdog-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  setenv("VLQZ_DATA_DIR", dir.c_str(), 1);
  {
    TVelomar_QZ_API_Handler module;
    module.LockWatchdog().SetInterval(std::chrono::milliseconds(5));
    ParseLock lock;
    ParseLockHold stuck = lock.Take(
        {&module.LockWatchdog(), [&](std::function<void()> end) { module.SetLockHoldEnder(std::move(end)); }});
    ASSERT_TRUE(lock.Taken());
    // The waiter blocks until the watchdog ends the stuck hold.
    ParseLockHold waiter = lock.Take();
    EXPECT_TRUE(lock.Taken());
    EXPECT_FALSE(module.LockWatchdog().Armed());
    stuck.Release();
    EXPECT_TRUE(lock.Taken()) << "the late release freed the waiter's hold";
    waiter.Release();
    EXPECT_FALSE(lock.Taken());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vlqz::api
