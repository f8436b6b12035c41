/*
 * Runs OpenFolder with a small shell script as the opener and checks what the script recorded, or
 * that it never ran.
 */
#include "host/gui/open_folder.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/test_folder.h"

namespace vlqz::gui {
namespace {

namespace fs = std::filesystem;

// A stand-in opener that writes its arguments to a file.
fs::path MakeRecordingOpener(const fs::path& dir, const fs::path& record) {
  // Each argument ends in a bar, so a path split at its blank would show an extra one. The final
  // mv keeps a half-written record from being read.
  fs::path script = dir / "record-open";
  testing::WriteFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + record.string() + ".tmp\"\nmv \"" +
                                 record.string() + ".tmp\" \"" + record.string() + "\"\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

std::string WaitForFile(const fs::path& path) {
  // OpenFolder does not wait for the opener, so poll for up to 200 × 10 ms, two seconds.
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return testing::ReadFile(path);
}

TEST(OpenFolderTest, CreatesTheFolderAndPassesItAsTheOnlyArgument) {
  testing::TestFolder dir;
  fs::path record = dir / "args";
  fs::path opener = MakeRecordingOpener(dir.path(), record);
  fs::path folder = dir / "Fenwold Systems/Integration";  // a blank, missing parents

  ASSERT_TRUE(OpenFolder(folder, opener.string()));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(WaitForFile(record), folder.string() + "|");
}

TEST(OpenFolderTest, AMissingOpenerIsReportedAsFailure) {
  testing::TestFolder dir;
  EXPECT_FALSE(OpenFolder(dir / "x", (dir / "no-such-opener").string()));
  // The folder is created before the opener is tried, so it remains.
  EXPECT_TRUE(fs::is_directory(dir / "x"));
}

TEST(OpenFolderTest, AFolderThatCannotBeCreatedIsNotOpened) {
  testing::TestFolder dir;
  fs::path record = dir / "args";
  fs::path opener = MakeRecordingOpener(dir.path(), record);
  // A plain file in the parent's place makes creation fail.
  testing::WriteFile(dir / "file", "x");
  EXPECT_FALSE(OpenFolder(dir / "file" / "sub", opener.string()));
  // Gives an opener started by mistake time to leave its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace vlqz::gui
