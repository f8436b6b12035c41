// The engine contract run against the embedded engine, and what is the
// embedded engine's own: alias files, the settings it reads, server users.
#include "platform/db/embedded/embedded_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/db/contract/engine_contract.h"
#include "platform/db/embedded/server_users.h"
#include "platform/db/embedded/type_map.h"
#include "platform/db/open_engine.h"
#include "platform/guid/guid.h"

namespace vlqz::db::embedded {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("vlqz-db-" + NewGuid());
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class EmbeddedTarget : public contract::ContractTarget {
 public:
  EmbeddedTarget() {
    options_.folder = folder_.path() / "Databases";
    options_.service_password = NewGuid();
    fs::create_directories(options_.folder);
    engine_ = OpenEmbeddedEngine(options_);
  }
  Engine& engine() override { return *engine_; }
  ConnectParams ServiceLogin() override {
    ConnectParams p;
    p.user_name = kServiceLoginName;
    p.password = options_.service_password;
    return p;
  }
  std::string CreateAlias() override {
    std::ofstream(options_.folder / "Contract.db").close();  // an empty file is an empty database
    return "contract";  // matched ignoring case
  }
  void AddServerUser(const std::string& name, const std::string& password) override {
    embedded::AddServerUser(options_.folder, name, password);
  }
  void BreakAlias(const std::string&) override { fs::remove(options_.folder / "Contract.db"); }

 private:
  TempFolder folder_;
  EmbeddedOptions options_;
  std::unique_ptr<Engine> engine_;
};

std::unique_ptr<contract::ContractTarget> MakeEmbeddedTarget() {
  return std::make_unique<EmbeddedTarget>();
}

using contract::EngineContract;
INSTANTIATE_TEST_SUITE_P(Embedded, EngineContract, ::testing::Values(&MakeEmbeddedTarget));

TEST(EmbeddedEngine, SettingsChooseTheEngineFolderAndServicePassword) {
  TempFolder data;
  const fs::path custom = data.path() / "elsewhere";
  fs::create_directories(custom);
  std::ofstream(custom / "Shop.db").close();
  auto settings = settings::Settings::InFolder(data.path());
  settings.file().WriteString(kDatabaseSection, kEmbeddedFolderKey, custom.string());
  settings.file().WriteString(kDatabaseSection, kServiceLoginPasswordKey, "{A1B2C3D4-0001-0002-0003-000000000001}");
  EXPECT_EQ(DatabasesFolder(settings), custom);

  auto engine = OpenEngine(settings);
  EXPECT_EQ(engine->Name(), "embedded");
  auto session = engine->CreateSession();
  ConnectParams p;
  p.user_name = kServiceLoginName;
  p.password = "{A1B2C3D4-0001-0002-0003-000000000001}";
  session->Connect(p);
  EXPECT_EQ(session->AliasNames(), std::vector<std::string>{"Shop"});
  EXPECT_NO_THROW(session->OpenDatabase("SHOP"));

  settings.file().WriteString(kDatabaseSection, kEngineKey, "paradox");
  try {
    OpenEngine(settings);
    ADD_FAILURE() << "unknown engine accepted";
  } catch (const vlqz::Error& e) {
    EXPECT_NE(std::string(e.what()).find("paradox"), std::string::npos);
  }
}

TEST(EmbeddedEngine, DatabasesFolderResolvesAgainstTheDataFolder) {
  TempFolder data;
  struct Case {
    std::string configured;
    fs::path expected;
  };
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
    EXPECT_EQ(DatabasesFolder(data.path()), c.expected);
  }

  // The engine opens aliases there, whatever the working directory.
  settings.file().WriteString(kDatabaseSection, kEmbeddedFolderKey, "Aliases");
  settings.file().WriteString(kDatabaseSection, kServiceLoginPasswordKey, "pw");
  fs::create_directories(data.path() / "Aliases");
  std::ofstream(data.path() / "Aliases" / "Depot.db").close();
  auto engine = OpenEngine(settings);
  auto session = engine->CreateSession();
  ConnectParams p;
  p.user_name = kServiceLoginName;
  p.password = "pw";
  session->Connect(p);
  EXPECT_EQ(session->AliasNames(), std::vector<std::string>{"Depot"});
}

TEST(EmbeddedEngine, ServiceLoginIsRefusedWhenNoPasswordIsConfigured) {
  TempFolder data;
  auto engine = OpenEmbeddedEngine(EmbeddedOptions{data.path(), ""});
  auto session = engine->CreateSession();
  ConnectParams p;
  p.user_name = kServiceLoginName;
  EXPECT_THROW(session->Connect(p), DatabaseError);
}

TEST(ServerUsers, AddListRemoveAndPasswordChange) {
  TempFolder folder;
  AddServerUser(folder.path(), "zed", "one");
  AddServerUser(folder.path(), "Alice", "two");
  EXPECT_EQ(ListServerUsers(folder.path()), (std::vector<std::string>{"Alice", "zed"}));
  EXPECT_TRUE(VerifyServerUser(folder.path(), "ALICE", "two"));
  EXPECT_TRUE(VerifyServerUser(folder.path(), "alice", "two"));  // remembered
  AddServerUser(folder.path(), "alice", "three");                 // new password
  EXPECT_FALSE(VerifyServerUser(folder.path(), "alice", "two"));
  EXPECT_TRUE(VerifyServerUser(folder.path(), "alice", "three"));
  EXPECT_TRUE(RemoveServerUser(folder.path(), "ALICE"));
  EXPECT_FALSE(RemoveServerUser(folder.path(), "alice"));
  EXPECT_FALSE(VerifyServerUser(folder.path(), "alice", "three"));
  EXPECT_THROW(AddServerUser(folder.path(), "", "x"), vlqz::Error);
  // The password itself is nowhere in the system file.
  std::ifstream in(folder.path() / kSystemFileName, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.find("three"), std::string::npos);
}

TEST(TypeMap, DeclarationsOutsideTheListFollowSqliteAffinity) {
  struct Case {
    const char* declared;
    data::TFieldType type;
    int size;
  };
  const Case cases[] = {
      {"varchar ( 12 )", data::TFieldType::ftString, 12},
      {"VARCHAR", data::TFieldType::ftString, kDefaultStringSize},
      {"TIMESTAMP", data::TFieldType::ftDateTime, 0},
      {"UNSIGNED BIG INT", data::TFieldType::ftLargeint, 0},
      {"NATIVE CHARACTER(70)", data::TFieldType::ftMemo, 0},
      {"", data::TFieldType::ftUnknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    DeclaredType t = MapDeclaredType(c.declared);
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.size, c.size);
  }
  EXPECT_EQ(MapDeclaredType("INTEGER", true).type, data::TFieldType::ftAutoInc);
}

}  // namespace
}  // namespace vlqz::db::embedded
