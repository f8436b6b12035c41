/*
 * Checks where the folders land and that they get created, with the override variable unset, set
 * and changed, and checks the name of a crash report. Tests that depend on the variable set it
 * through ScopedDataDir, since the environment belongs to the whole process. The test of the
 * default folder asks for the real path under /var/lib and compares only strings, because creating
 * it may fail without the rights.
 */
#include "host/settings/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

#include "base/test_folder.h"

namespace vlqz::settings {
namespace {

using vlqz::testing::TestFolder;

// Sets VLQZ_DATA_DIR for one test and restores it afterwards.
class ScopedDataDir {
 public:
  explicit ScopedDataDir(const char* value) {
    // The old value is copied, since a later setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = ::getenv(kDataDirVariable)) old_ = old;
    if (value)
      ::setenv(kDataDirVariable, value, 1);
    else
      ::unsetenv(kDataDirVariable);
  }
  ~ScopedDataDir() {
    if (old_)
      ::setenv(kDataDirVariable, old_->c_str(), 1);
    else
      ::unsetenv(kDataDirVariable);
  }

 private:
  // No value means the variable was not set, which is kept apart from one set to an empty string.
  std::optional<std::string> old_;
};

TEST(DataFolderTest, DefaultIsUnderCommonAppData) {
  ScopedDataDir env(nullptr);
  EXPECT_EQ(CommonAppDataFolder().string(), "/var/lib/");
  std::filesystem::path folder = DataFolder();
  EXPECT_EQ(folder.string(), "/var/lib/Fenwold Systems/Integration/");
  EXPECT_EQ(CrashReportFolder().string(), "/var/lib/Fenwold Systems/Integration/Debug Logs/");
}

TEST(DataFolderTest, EnvironmentReplacesTheComputationAndCreatesTheFolder) {
  TestFolder tmp;
  struct Case {
    std::string value;
    std::string expected;
  };
  // A value without a final slash, one that already has it and must not get a second, and one
  // whose parent folder is missing too.
  const Case cases[] = {
      {(tmp / "a").string(), (tmp / "a").string() + "/"},
      {(tmp / "b").string() + "/", (tmp / "b").string() + "/"},
      {(tmp / "c" / "d").string(), (tmp / "c" / "d").string() + "/"},
  };
  for (const auto& c : cases) {
    ScopedDataDir env(c.value.c_str());
    EXPECT_EQ(DataFolder().string(), c.expected);
    EXPECT_TRUE(std::filesystem::is_directory(c.expected));
    EXPECT_EQ(CrashReportFolder().string(), c.expected + "Debug Logs/");
    EXPECT_TRUE(std::filesystem::is_directory(c.expected + "Debug Logs/"));
  }
}

TEST(DataFolderTest, AFolderRemovedWhileRunningIsMadeAgainAndAChangedVariableIsFollowed) {
  TestFolder tmp;
  const std::string first = (tmp / "first").string() + "/";
  const std::string second = (tmp / "second").string() + "/";
  {
    ScopedDataDir env(first.c_str());
    // This call fills the cache in DataFolder. The next one finds the same key, so it takes the
    // kept path and has to notice that the folder is gone.
    EXPECT_EQ(DataFolder().string(), first);
    std::filesystem::remove_all(first);
    EXPECT_EQ(DataFolder().string(), first);
    EXPECT_TRUE(std::filesystem::is_directory(first));
  }
  // The value now differs from the cached key, so the kept first folder must not be returned.
  ScopedDataDir env(second.c_str());
  EXPECT_EQ(DataFolder().string(), second);
  EXPECT_TRUE(std::filesystem::is_directory(second));
}

TEST(DataFolderTest, RelativeFolderIsMadeAbsolute) {
  TestFolder tmp;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  std::filesystem::path folder = DataFolderAt("rel");
  // The working directory is process-wide, so it is put back before the checks, where a failure
  // could otherwise leave later tests in a deleted folder.
  std::filesystem::current_path(old);
  EXPECT_EQ(folder.string(), (tmp / "rel").string() + "/");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(DataFolderTest, CrashReportNameUsesLocalTime) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 31;
  local.tm_hour = 23;
  local.tm_min = 5;
  local.tm_sec = 9;
  // A negative value lets mktime find out whether daylight saving time applies. The time is built
  // and formatted in the same local zone, so the expected name does not depend on the machine's
  // zone.
  local.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(CrashReportFileName(when), "20240131230509-Debug-report.txt");

  TestFolder tmp;
  ScopedDataDir env(tmp.path().c_str());
  // The folder already ends with a slash, so joining the file name adds no second one.
  EXPECT_EQ(CrashReportPath(when).string(), tmp.path().string() + "/Debug Logs/20240131230509-Debug-report.txt");
}

}  // namespace
}  // namespace vlqz::settings
