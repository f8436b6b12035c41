/*
 * Checks the log settings by writing keys into a settings file in a temporary folder and reading
 * them back through ReadLogConfiguration. One test runs a table of key sets against the expected
 * levels, sizes, file counts and number of problems. The other pins the exact wording of the
 * notes.
 */
#include "host/log_configuration.h"

#include <gtest/gtest.h>

#include "base/test_folder.h"

namespace vlqz::host {
namespace {

using vlqz::testing::TestFolder;

TEST(LogConfigurationTest, LevelsAndRotationComeFromTheDiagnosticsSection) {
  using L = log::Level;
  struct Case {
    // Written in this order under [Diagnostics]; an empty list leaves all the defaults in force.
    std::vector<std::pair<const char*, const char*>> keys;
    L stderr_level, file_level, live_level;
    std::size_t max_bytes, max_files;
    // Only the number of notes is compared here; an empty value, as in FileLevel="", must add
    // none.
    std::size_t problems;
  };
  constexpr std::size_t kMB = 1024 * 1024;
  const Case cases[] = {
      {{}, L::kInfo, L::kInfo, L::kInfo, 10 * kMB, 5, 0},
      {{{"LogLevel", "debug"}}, L::kDebug, L::kDebug, L::kDebug, 10 * kMB, 5, 0},
      {{{"LogLevel", "WARN"}, {"FileLevel", "trace"}}, L::kWarning, L::kTrace, L::kWarning, 10 * kMB, 5, 0},
      {{{"LiveLevel", "off"}, {"FileLevel", "critical"}}, L::kInfo, L::kCritical, L::kOff, 10 * kMB, 5, 0},
      {{{"LogLevel", "error"}, {"LiveLevel", "debug"}, {"FileLevel", ""}},
       L::kError,
       L::kError,
       L::kDebug,
       10 * kMB,
       5,
       0},
      {{{"LogMaxSizeMB", "1"}, {"LogFiles", "0"}}, L::kInfo, L::kInfo, L::kInfo, 1 * kMB, 0, 0},
      {{{"LogMaxSizeMB", "250"}, {"LogFiles", "12"}}, L::kInfo, L::kInfo, L::kInfo, 250 * kMB, 12, 0},
      // Wrong values: the default, and a note each.
      {{{"LogLevel", "verbose"}, {"FileLevel", "loud"}}, L::kInfo, L::kInfo, L::kInfo, 10 * kMB, 5, 2},
      {{{"LogLevel", "debug"}, {"LiveLevel", "x"}}, L::kDebug, L::kDebug, L::kDebug, 10 * kMB, 5, 1},
      {{{"LogMaxSizeMB", "0"}, {"LogFiles", "-1"}}, L::kInfo, L::kInfo, L::kInfo, 10 * kMB, 5, 2},
      {{{"LogMaxSizeMB", "big"}, {"LogFiles", "1001"}}, L::kInfo, L::kInfo, L::kInfo, 10 * kMB, 5, 2},
  };
  for (const Case& c : cases) {
    // The trace names the keys of the failing row, since all rows share the same expectations
    // below.
    std::string name;
    for (const auto& [key, value] : c.keys) name += std::string(key) + "=" + value + " ";
    SCOPED_TRACE(name.empty() ? "defaults" : name);
    // A new folder for each row, so that no key written for one row is still set in the next.
    TestFolder folder;
    auto settings = settings::Settings::InFolder(folder.path());
    for (const auto& [key, value] : c.keys) settings.file().WriteString("Diagnostics", key, value);
    // Set to recognisable values that no key controls, to show that they pass through unchanged.
    log::Options where;
    where.file_folder = folder.path() / "Logs";
    where.live_port = 4545;
    LogConfiguration got = ReadLogConfiguration(settings, where);
    EXPECT_EQ(got.options.stderr_min_level, c.stderr_level);
    EXPECT_EQ(got.options.file_min_level, c.file_level);
    EXPECT_EQ(got.options.live_min_level, c.live_level);
    EXPECT_EQ(got.options.file_max_bytes, c.max_bytes);
    EXPECT_EQ(got.options.file_max_files, c.max_files);
    EXPECT_EQ(got.problems.size(), c.problems);
    // Where the entries go is the caller's.
    EXPECT_EQ(got.options.file_folder, folder.path() / "Logs");
    EXPECT_EQ(got.options.live_port, 4545);
  }
}

TEST(LogConfigurationTest, AProblemNamesTheKeyTheValueAndWhatIsUsedInstead) {
  TestFolder folder;
  auto settings = settings::Settings::InFolder(folder.path());
  settings.file().WriteString("Diagnostics", "LogLevel", "loud");
  settings.file().WriteString("Diagnostics", "LogFiles", "-4");
  LogConfiguration got = ReadLogConfiguration(settings, {});
  // ASSERT rather than EXPECT: the indexing below needs both entries to exist.
  ASSERT_EQ(got.problems.size(), 2u);
  // Notes stand in the order the keys are read, levels before rotation, whatever their order in
  // the file.
  EXPECT_EQ(got.problems[0], "LogLevel=loud is not a level; using info");
  EXPECT_EQ(got.problems[1], "LogFiles=-4 is not between 0 and 1000; using 5");
}

}  // namespace
}  // namespace vlqz::host
