/*
 * Checks that the report limit comes from the settings, with the default for a missing or unusable
 * value, and that folder and run mode are passed on.
 */
#include "host/crash_options.h"

#include "host/settings/data_folder.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

namespace vlqz::host {
namespace {

namespace fs = std::filesystem;

TEST(CrashReportOptionsTest, MaxReportsComesFromTheSettingsWithItsDefault) {
  // mkdtemp writes the real name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/vlqz-crashopts-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  ::setenv("VLQZ_DATA_DIR", dir.c_str(), 1);
  auto settings = settings::Settings::InFolder(dir);
  struct Case {
    const char* value;  // nullptr: the key is missing
    std::size_t expected;
  };
  // The missing key has to come first: all rows share one settings folder, and each later row
  // overwrites the value before it.
  for (const Case c :
       {Case{nullptr, 100}, Case{"25", 25}, Case{"1", 1}, Case{"0", 100}, Case{"-3", 100}, Case{"many", 100}}) {
    if (c.value) settings.file().WriteString(kDiagnosticsSection, kMaxReportsKey, c.value);
    crash::Options options = CrashReportOptions(crash::RunMode::kService, settings);
    EXPECT_EQ(options.max_reports, c.expected) << (c.value ? c.value : "missing");
    EXPECT_EQ(options.folder, settings::CrashReportFolder());
    EXPECT_EQ(options.mode, crash::RunMode::kService);
  }
  ::unsetenv("VLQZ_DATA_DIR");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vlqz::host
