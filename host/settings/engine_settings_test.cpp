// The database settings: which engine, its alias folder and the service
// login's password, read into the options the engine is opened with.
#include "host/settings/engine_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "base/test_folder.h"

namespace vlqz::settings {
namespace {

namespace fs = std::filesystem;

// "postgresql" (any case) opens the PostgreSQL engine; its TLS mode comes
// from "Database"/"PgSslMode", "prefer" when absent.
TEST(EngineSettingsTest, PostgresqlOpensThePostgresEngineWithItsTlsMode) {
  testing::TestFolder data;
  auto settings = settings::Settings::InFolder(data.path());
  settings.file().WriteString(kDatabaseSection, kEngineKey, "PostgreSQL");
  EXPECT_EQ(ReadEngineOptions(settings).pg_ssl_mode, "prefer");
  settings.file().WriteString(kDatabaseSection, kPgSslModeKey, "require");
  // Options hold the values as they were when read, so they are read again after the key has been
  // written.
  const db::EngineOptions options = ReadEngineOptions(settings);
  EXPECT_EQ(options.pg_ssl_mode, "require");
  EXPECT_EQ(db::OpenEngine(options)->Name(), "postgresql");
}

// One settings object serves the whole test: first a folder and a password with the engine left at
// its default, then an engine name that does not exist.
TEST(EngineSettingsTest, SettingsChooseTheEngineFolderAndServicePassword) {
  testing::TestFolder data;
  const fs::path custom = data.path() / "elsewhere";
  fs::create_directories(custom);
  // An empty file is enough for the folder to offer an alias, named after the file without its
  // ".db".
  std::ofstream(custom / "Shop.db").close();
  auto settings = settings::Settings::InFolder(data.path());
  settings.file().WriteString(kDatabaseSection, kEmbeddedFolderKey, custom.string());
  settings.file().WriteString(kDatabaseSection, kServiceLoginPasswordKey, "{A1B2C3D4-0001-0002-0003-000000000001}");
  EXPECT_EQ(DatabasesFolder(settings), custom);

  // No engine key has been written so far, so the default name from ReadEngineOptions decides
  // which engine opens.
  auto engine = db::OpenEngine(ReadEngineOptions(settings));
  EXPECT_EQ(engine->Name(), "embedded");
  auto session = engine->CreateSession();
  db::ConnectParams p;
  p.user_name = db::kServiceLoginName;
  // Must equal the password written to the settings above, which reaches the engine through its
  // options.
  p.password = "{A1B2C3D4-0001-0002-0003-000000000001}";
  session->Connect(p);
  EXPECT_EQ(session->AliasNames(), std::vector<std::string>{"Shop"});
  // The file is Shop.db; opening it as "SHOP" checks that the case of an alias name does not
  // matter.
  EXPECT_NO_THROW(session->OpenDatabase("SHOP"));

  // ReadEngineOptions hands the unknown name on as it stands, and the error has to repeat it so
  // that the user can find the wrong setting.
  settings.file().WriteString(kDatabaseSection, kEngineKey, "paradox");
  try {
    db::OpenEngine(ReadEngineOptions(settings));
    ADD_FAILURE() << "unknown engine accepted";
  } catch (const vlqz::Error& e) {
    EXPECT_NE(std::string(e.what()).find("paradox"), std::string::npos);
  }
}

TEST(EngineSettingsTest, DatabasesFolderResolvesAgainstTheDataFolder) {
  testing::TestFolder data;
  struct Case {
    std::string configured;
    fs::path expected;
  };
  // The expected paths are compared element by element, not resolved on disk, so the ".." of the
  // third case must come back as written. The last case is absolute and ignores the data folder.
  const Case cases[] = {
      {"", data.path() / "Databases"},
      {"Aliases", data.path() / "Aliases"},
      {"../shared/dbs", data.path() / "../shared/dbs"},
      {"/srv/aliases", "/srv/aliases"},
  };
  auto settings = settings::Settings::InFolder(data.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    settings.file().WriteString(kDatabaseSection, kEmbeddedFolderKey, c.configured);
    EXPECT_EQ(DatabasesFolder(settings), c.expected);
    // This overload makes a Settings object of its own from the folder, so it also checks that the
    // value written through the first object is seen by a second one.
    EXPECT_EQ(DatabasesFolder(data.path()), c.expected);
  }

  // The engine opens aliases there, whatever the working directory.
  settings.file().WriteString(kDatabaseSection, kEmbeddedFolderKey, "Aliases");
  settings.file().WriteString(kDatabaseSection, kServiceLoginPasswordKey, "pw");
  fs::create_directories(data.path() / "Aliases");
  // The alias file goes into the data folder's "Aliases", so finding it below shows that the
  // relative setting was resolved against that folder.
  std::ofstream(data.path() / "Aliases" / "Depot.db").close();
  // Both keys must be written before this point, as the options are filled once and do not follow
  // later changes to the settings.
  auto engine = db::OpenEngine(ReadEngineOptions(settings));
  auto session = engine->CreateSession();
  db::ConnectParams p;
  p.user_name = db::kServiceLoginName;
  p.password = "pw";
  session->Connect(p);
  EXPECT_EQ(session->AliasNames(), std::vector<std::string>{"Depot"});
}

}  // namespace
}  // namespace vlqz::settings
