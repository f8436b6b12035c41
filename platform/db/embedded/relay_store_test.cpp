#include "platform/db/embedded/relay_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vlqz::db::embedded {
namespace {

class RelayStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlqz-relay-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path File() const { return folder_ / kRelayFileName; }

  std::filesystem::path folder_;
};

TEST_F(RelayStoreTest, ClientsWithAnOldHeartbeatAreNotListedAndArePurged) {
  RelayStore store(File());
  store.RegisterClient("{A}", "1-a", 1, 1000);
  store.RegisterClient("{B}", "2-b", 2, 5000);
  store.RegisterClient("{C}", "3-c", 3, 1000);
  store.Heartbeat({"{C}"}, 6000);

  auto alive = store.Clients(4000);
  ASSERT_EQ(alive.size(), 2u);
  EXPECT_EQ(alive[0].guid, "{B}");
  EXPECT_EQ(alive[1].guid, "{C}");
  EXPECT_EQ(store.Clients(0).size(), 3u);

  store.Purge(0, 4000);
  EXPECT_EQ(store.Clients(0).size(), 2u);
}

TEST_F(RelayStoreTest, PurgeDropsOldMessagesAndIdsAreNeverReused) {
  RelayStore store(File());
  EXPECT_EQ(store.LastMessageId(), 0);
  auto first = store.AddMessage({"{S}", "{M}", "old", std::string("\0\1", 2)}, 1000);
  auto second = store.AddMessage({"{S}", "{M}", "new", ""}, 9000);
  EXPECT_LT(first, second);

  auto all = store.MessagesAfter(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].message.bytes, std::string("\0\1", 2));
  EXPECT_EQ(all[1].message.bytes, "");

  store.Purge(5000, 0);
  all = store.MessagesAfter(0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].message.text, "new");

  store.Purge(10000, 0);
  EXPECT_TRUE(store.MessagesAfter(0).empty());
  EXPECT_EQ(store.LastMessageId(), second);
  EXPECT_GT(store.AddMessage({"{S}", "{M}", "later", ""}, 10000), second);
}

TEST_F(RelayStoreTest, TwoConnectionsShareTheTables) {
  RelayStore writer(File());
  RelayStore reader(File());
  writer.RegisterClient("{A}", "desc", 1, 100);
  writer.AddMessage({"{A}", "{M}", "t", "b"}, 100);
  EXPECT_EQ(reader.Clients(0).size(), 1u);
  ASSERT_EQ(reader.MessagesAfter(0).size(), 1u);
  EXPECT_EQ(reader.MessagesAfter(0)[0].message.sender, "{A}");
}

TEST_F(RelayStoreTest, AnUnusableFileIsARelayError) {
  std::filesystem::create_directory(folder_ / "dir.db");
  EXPECT_THROW(RelayStore(folder_ / "dir.db"), RelayError);
  EXPECT_THROW(RelayStore(folder_ / "missing" / "x.db"), RelayError);
}

}  // namespace
}  // namespace vlqz::db::embedded
