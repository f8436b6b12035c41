/*
 * The tests run RelayStore against a real SQLite file in a folder made for each test, and check
 * what a caller can observe: which clients are listed and in what order, which messages come back,
 * and which ids they get. Times are small literal numbers, so each heartbeat or purge limit is
 * exact and no test waits on a clock. Where it matters that a write was committed, a second
 * connection to the same file does the reading. The failure cases expect RelayError.
 */
#include "platform/db/embedded/relay_store.h"
#include "base/test_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vlqz::db::embedded {
namespace {

class RelayStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return folder_ / kRelayFileName; }

  // Declared before folder_, whose initialiser calls path() on it: members are initialised in
  // declaration order.
  vlqz::testing::TestFolder test_folder_;
  const std::filesystem::path& folder_ = test_folder_.path();
};

// Flattens the rows to "guid=description" in the order Clients returns them, so one comparison
// checks membership, order and description together.
std::vector<std::string> Listed(RelayStore& store, std::int64_t alive_since_ms) {
  std::vector<std::string> listed;
  for (const auto& client : store.Clients(alive_since_ms)) listed.push_back(client.guid + "=" + client.description);
  return listed;
}

TEST_F(RelayStoreTest, ClientsWithAnOldHeartbeatAreNotListedAndArePurged) {
  RelayStore store(File());
  store.RegisterClient("{A}", "1-a", 1, 1000);
  store.RegisterClient("{B}", "2-b", 2, 5000);
  store.RegisterClient("{C}", "3-c", 3, 1000);
  // Moves {C} from 1000 to 6000, so at the limit 4000 only {A} is too old. {B} still comes before
  // {C}: a heartbeat does not change the registration order.
  store.Heartbeat({"{C}"}, 6000);

  auto alive = store.Clients(4000);
  ASSERT_EQ(alive.size(), 2u);
  EXPECT_EQ(alive[0].guid, "{B}");
  EXPECT_EQ(alive[1].guid, "{C}");
  EXPECT_EQ(store.Clients(0).size(), 3u);

  // The client limit 4000 deletes {A}, last seen at 1000. Clients(0) filters out none of these
  // rows, so it shows that the row is gone and not just hidden.
  store.Purge(0, 4000);
  EXPECT_EQ(store.Clients(0).size(), 2u);
}

TEST_F(RelayStoreTest, PurgeDropsOldMessagesAndIdsAreNeverReused) {
  RelayStore store(File());
  EXPECT_EQ(store.LastMessageId(), 0);
  // The length 2 is passed because the literal starts with a NUL and would otherwise give an empty
  // string; the bytes must come back whole.
  auto first = store.AddMessage({"{S}", "{M}", "old", std::string("\0\1", 2)}, 1000);
  auto second = store.AddMessage({"{S}", "{M}", "new", ""}, 9000);
  EXPECT_LT(first, second);

  auto all = store.MessagesAfter(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].message.bytes, std::string("\0\1", 2));
  EXPECT_EQ(all[1].message.bytes, "");

  // The limit 5000 lies between the two creation times, 1000 and 9000, so only the first message
  // goes.
  store.Purge(5000, 0);
  all = store.MessagesAfter(0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].message.text, "new");

  // This empties the table, yet the newest id must stay at `second`. If numbering started again, a
  // reader asking for messages after the last id it saw would miss the new ones.
  store.Purge(10000, 0);
  EXPECT_TRUE(store.MessagesAfter(0).empty());
  EXPECT_EQ(store.LastMessageId(), second);
  EXPECT_GT(store.AddMessage({"{S}", "{M}", "later", ""}, 10000), second);
}

TEST_F(RelayStoreTest, TwoConnectionsShareTheTables) {
  RelayStore writer(File());
  // Opened before anything is written, so the reader has to see rows that another connection
  // commits later.
  RelayStore reader(File());
  writer.RegisterClient("{A}", "desc", 1, 100);
  writer.AddMessage({"{A}", "{M}", "t", "b"}, 100);
  EXPECT_EQ(reader.Clients(0).size(), 1u);
  ASSERT_EQ(reader.MessagesAfter(0).size(), 1u);
  EXPECT_EQ(reader.MessagesAfter(0)[0].message.sender, "{A}");
}

// Deletes come before inserts, so a client that leaves and comes back in one
// write is listed as registering anew; an added row replaces an old row of
// the same GUID the same way.
TEST_F(RelayStoreTest, ClientChangesAreWrittenInOneGoInTheirOrder) {
  RelayStore store(File());
  store.RegisterClient("{A}", "a", 1, 1000);
  store.RegisterClient("{B}", "b", 1, 1000);
  store.RegisterClient("{C}", "c", 1, 1000);
  store.RegisterClient("{E}", "e", 1, 1000);

  RelayClientChanges changes;
  // {B} is only removed, while {A} is also added again below and so moves behind {E}, which this
  // write does not touch.
  changes.removed = {"{B}", "{A}"};
  changes.added = {{"{A}", "a2", 1}, {"{D}", "d", 2}};
  changes.described = {{"{C}", "c2"}};
  changes.alive = {"{C}"};
  store.WriteClients(changes, 5000);
  EXPECT_EQ(Listed(store, 0), (std::vector<std::string>{"{C}=c2", "{E}=e", "{A}=a2", "{D}=d"}));
  // {E} kept its old heartbeat; {C} got the write's, as did the added rows.
  EXPECT_EQ(Listed(store, 5000), (std::vector<std::string>{"{C}=c2", "{A}=a2", "{D}=d"}));

  RelayClientChanges again;
  // {C} is still stored and is not in `removed`, so the insert itself has to replace the row; {C}
  // moves from first place to last.
  again.added = {{"{C}", "c3", 1}};
  store.WriteClients(again, 6000);
  EXPECT_EQ(Listed(store, 0), (std::vector<std::string>{"{E}=e", "{A}=a2", "{D}=d", "{C}=c3"}));
}

// A broadcast and the client changes written with it commit together: the
// sender is listed once the message can be read, and when the changes are
// refused the message is not stored either.
TEST_F(RelayStoreTest, AMessageAndItsClientChangesCommitTogether) {
  RelayStore writer(File());
  RelayStore reader(File());
  RelayClientChanges changes;
  changes.added = {{"{S}", "sender", 7}};
  auto id = writer.AddMessage({"{S}", "{M}", "t", ""}, 1000, changes);
  ASSERT_EQ(reader.MessagesAfter(0).size(), 1u);
  EXPECT_EQ(Listed(reader, 0), (std::vector<std::string>{"{S}=sender"}));

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &raw), SQLITE_OK);
  // The trigger is stored in the file's schema, so it also acts on the writer's connection: its
  // next client insert aborts, which makes AddMessage fail partway through its transaction.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse BEFORE INSERT ON relay_clients "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  changes.added = {{"{T}", "refused", 7}};
  EXPECT_THROW(writer.AddMessage({"{T}", "{M}", "lost", ""}, 2000, changes), RelayError);
  EXPECT_EQ(reader.MessagesAfter(id).size(), 0u);
  EXPECT_EQ(reader.LastMessageId(), id);
  EXPECT_EQ(Listed(reader, 0), (std::vector<std::string>{"{S}=sender"}));
  // Without changes the message is stored as before.
  EXPECT_GT(writer.AddMessage({"{T}", "{M}", "kept", ""}, 3000), id);
}

TEST_F(RelayStoreTest, AnUnusableFileIsARelayError) {
  // A directory stands where the file should be; the second case lacks the parent folder, which
  // the store is expected not to create.
  std::filesystem::create_directory(folder_ / "dir.db");
  EXPECT_THROW(RelayStore(folder_ / "dir.db"), RelayError);
  EXPECT_THROW(RelayStore(folder_ / "missing" / "x.db"), RelayError);
}

}  // namespace
}  // namespace vlqz::db::embedded
