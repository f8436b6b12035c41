/*
 * Builds the API options once from a settings file in a temporary folder, then rewrites the file
 * to show that the access rules follow it.
 */
#include "host/api_configuration.h"

#include <gtest/gtest.h>

#include "base/test_folder.h"
#include "host/settings/engine_settings.h"

namespace vlqz::host {
namespace {

TEST(ApiConfigurationTest, ReadsEngineStartKeyAndLiveAccessRules) {
  testing::TestFolder folder;
  auto settings = settings::Settings::InFolder(folder.path());
  settings.file().WriteString(settings::kDatabaseSection, settings::kServiceLoginPasswordKey, "{SERVICE}");
  settings.file().WriteInteger("Security", "ScramblerStartKey", 900);

  api::ApiOptions options = ReadApiOptions(settings);
  EXPECT_EQ(options.engine.service_password, "{SERVICE}");
  // No embedded folder was written to the file, so this is the default below the settings folder.
  EXPECT_EQ(options.engine.embedded_folder, folder.path() / "Databases");
  EXPECT_EQ(options.scrambler_start_key, 900);
  ASSERT_NE(options.access_rules, nullptr);
  ASSERT_NE(options.login_throttle, nullptr);
  EXPECT_EQ(options.access_rules->Current().name_filter, "");
  EXPECT_FALSE(options.access_rules->Current().allow_anonymous);

  // Edits of the file apply to the next read, without building new options.
  testing::WriteFile(folder / "VLQZ.INI", "[Integration]\r\nNameFilter=qzapi,\"John Smith\"\r\nAllowAnonymous=1\r\n");
  // The quotes are part of the filter and must come back unchanged.
  EXPECT_EQ(options.access_rules->Current().name_filter, "qzapi,\"John Smith\"");
  EXPECT_TRUE(options.access_rules->Current().allow_anonymous);
  // WriteFile replaces the whole content, so NameFilter is gone as well and must read as empty,
  // not as the previous filter.
  testing::WriteFile(folder / "VLQZ.INI", "[Integration]\r\nAllowAnonymous=2\r\n");
  EXPECT_EQ(options.access_rules->Current().name_filter, "");
  EXPECT_FALSE(options.access_rules->Current().allow_anonymous);  // only 1 allows
}

}  // namespace
}  // namespace vlqz::host
