/*
 * Checks which names count as PFX files and which one is chosen, using empty files because only
 * names and file types matter.
 */
#include "host/certificate/pfx_discovery.h"

#include <gtest/gtest.h>

#include "base/test_folder.h"

namespace vlqz::certificate {
namespace {

using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

TEST(PfxDiscoveryTest, NoneWhenNoPfxFile) {
  TestFolder folder;
  EXPECT_EQ(FindFirstPfx(folder.path()), std::nullopt);
  WriteFile(folder / "VLQZ.INI", "");
  WriteFile(folder / "server.pem", "");
  // Shorter than the four characters of the extension, so it must be rejected before the tail is
  // cut out.
  WriteFile(folder / "pfx", "");
  WriteFile(folder / "server.pfx.bak", "");
  std::filesystem::create_directory(folder / "folder.pfx");
  EXPECT_EQ(FindFirstPfx(folder.path()), std::nullopt);
  // A folder that cannot be listed gives the same result as one without a match.
  EXPECT_EQ(FindFirstPfx(folder / "missing"), std::nullopt);
}

TEST(PfxDiscoveryTest, FindsPfxInAnyCaseAndHiddenFiles) {
  for (const char* name : {"server.pfx", "SERVER.PFX", ".hidden.pfx", "a b.Pfx"}) {
    TestFolder folder;
    WriteFile(folder / "VLQZ.INI", "");
    WriteFile(folder / name, "");
    EXPECT_EQ(FindFirstPfx(folder.path()), folder / name) << name;
  }
}

TEST(PfxDiscoveryTest, TwoFilesGiveTheFirstInTheListing) {
  TestFolder folder;
  WriteFile(folder / "one.pfx", "");
  WriteFile(folder / "two.pfx", "");
  std::filesystem::path first;
  // The listing order is unspecified, so the expected file is taken from a listing and not assumed
  // to be one.pfx.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    first = entry.path();
    break;
  }
  EXPECT_EQ(FindFirstPfx(folder.path()), first);
}

}  // namespace
}  // namespace vlqz::certificate
