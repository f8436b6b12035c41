#include "platform/db/embedded/relay_client.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/test_folder.h"
#include "platform/db/embedded/relay_hub.h"
#include "platform/db/embedded/relay_store.h"
#include "platform/db/embedded/relay_test_support.h"
#include "platform/log/log.h"

namespace vlqz::db::embedded {
namespace {

using testing::Inbox;
using testing::OwnerThread;

using Rows = std::vector<RelayClientInfo>;

constexpr char kMessageA[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
constexpr char kMessageB[] = "{A1B2C3D4-0001-0002-0003-000000000001}";

std::vector<std::string> Guids(const Rows& rows) {
  std::vector<std::string> guids;
  for (const auto& row : rows) guids.push_back(row.guid);
  return guids;
}

bool Lists(const Rows& rows, const std::string& guid) {
  return std::any_of(rows.begin(), rows.end(), [&](const RelayClientInfo& row) { return row.guid == guid; });
}

// A plain SQLite connection to the relay file, for what RelayStore does not
// offer: triggers that watch or refuse the relay's writes, single values.
class RawFile {
 public:
  explicit RawFile(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawFile() { sqlite3_close(db_); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  // The first column of every row of `sql`, as text.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    return values;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Counts the relay's log entries by label while alive.
class RelayLog {
 public:
  RelayLog()
      : id_(log::AddObserver([this](const log::Entry& e) {
          if (e.label.rfind("Message relay:", 0) != 0) return;
          std::lock_guard lock(mu_);
          labels_.push_back(e.label);
        })) {}
  ~RelayLog() { log::RemoveObserver(id_); }

  int Count(const std::string& label) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(labels_.begin(), labels_.end(), label));
  }
  // True once `label` was logged, waiting up to 5 s.
  bool WaitFor(const std::string& label) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Count(label) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> labels_;
  const int id_;
};

class RelayClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<RelayClient> Client(bool promiscuous = false) {
    auto client = OpenRelayClient(folder_);
    client->SetPromiscuous(promiscuous);
    return client;
  }
  std::filesystem::path File() const { return folder_ / kRelayFileName; }

  // The client rows of the relay file as a connection of its own reads them,
  // read again until `done(rows)` or 5 s have passed: rows of this process
  // reach the file on the relay's next poll.
  template <typename Done>
  Rows RowsOnce(Done done) {
    RelayStore reader(File());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      Rows rows = reader.Clients(0);
      if (done(rows) || std::chrono::steady_clock::now() >= deadline) return rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  vlqz::testing::TestFolder test_folder_;
  const std::filesystem::path& folder_ = test_folder_.path();
};

TEST_F(RelayClientTest, DeliversEveryFieldInOrderOnTheOwnersExecutor) {
  OwnerThread owner;
  Inbox received;
  auto sender = Client();
  auto listener = Client();
  sender->Activate(nullptr, nullptr);
  listener->Activate(owner.Executor(), received.Handler());

  std::vector<std::string> texts;
  for (int i = 0; i < 30; ++i) {
    texts.push_back("{\"n\":\"" + std::to_string(i) + "\"}");
    sender->Broadcast(i % 2 ? kMessageA : kMessageB, texts.back(), std::string(1, char(i)));
  }
  auto messages = received.WaitFor(30);
  ASSERT_EQ(messages.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(messages[i].sender, sender->Guid());
    EXPECT_EQ(messages[i].message_id, i % 2 ? kMessageA : kMessageB);
    EXPECT_EQ(messages[i].text, texts[i]);
    EXPECT_EQ(messages[i].bytes, std::string(1, char(i)));
  }
  for (auto id : received.Threads()) EXPECT_EQ(id, owner.id());
}

TEST_F(RelayClientTest, BytesAndTextSurviveExactly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", std::string("\x00\x00\x00\x00", 4)},
      {"{}", std::string("\x00\xff\x00\x7f\x80", 5)},
      {"", ""},
      {"{\"name\":\"Gr\xc3\xbc\xc3\x9f"
       "e\"}",
       std::string("\xff\xff\xff\xff", 4)},
  };
  Inbox received;
  auto sender = Client();
  auto listener = Client();
  sender->Activate(nullptr, nullptr);
  listener->Activate(nullptr, received.Handler());
  for (const auto& [text, bytes] : cases) sender->Broadcast(kMessageA, text, bytes);
  auto messages = received.WaitFor(cases.size());
  ASSERT_EQ(messages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(messages[i].text, cases[i].first) << i;
    EXPECT_EQ(messages[i].bytes, cases[i].second) << i;
  }
}

TEST_F(RelayClientTest, MessageIdIsNormalisedAndMustBeAGuid) {
  Inbox received;
  auto client = Client(/*promiscuous=*/true);
  client->Activate(nullptr, received.Handler());
  EXPECT_THROW(client->Broadcast("not a guid", "{}", ""), RelayError);
  client->Broadcast("6f9619ff-8b86-d011-b42d-00c04fc964ff", "{}", "");
  auto messages = received.WaitFor(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message_id, kMessageA);
}

// Own broadcasts reach a client only in promiscuous mode; the broadcasts of
// other clients of this process always do. Each case ends with a message
// from the other client, so an own message that arrived would come first.
TEST_F(RelayClientTest, OwnMessagesOnlyWhenPromiscuous) {
  for (bool promiscuous : {false, true}) {
    SCOPED_TRACE(promiscuous);
    Inbox received;
    auto me = Client(promiscuous);
    auto other = Client();
    me->Activate(nullptr, received.Handler());
    other->Activate(nullptr, nullptr);
    me->Broadcast(kMessageA, "mine", "");
    other->Broadcast(kMessageB, "theirs", "");
    auto messages = received.WaitFor(promiscuous ? 2 : 1);
    std::vector<std::string> texts;
    for (const auto& m : messages) texts.push_back(m.text);
    if (promiscuous) {
      EXPECT_EQ(texts, (std::vector<std::string>{"mine", "theirs"}));
      EXPECT_EQ(messages[0].sender, me->Guid());
    } else {
      EXPECT_EQ(texts, (std::vector<std::string>{"theirs"}));
    }
  }
}

TEST_F(RelayClientTest, ConcurrentSendersAreSeenInTheSameOrderByEveryClient) {
  Inbox first, second;
  auto a = Client();
  auto b = Client();
  a->Activate(nullptr, first.Handler());
  b->Activate(nullptr, second.Handler());
  std::vector<std::unique_ptr<RelayClient>> senders;
  for (int i = 0; i < 3; ++i) {
    senders.push_back(Client());
    senders.back()->Activate(nullptr, nullptr);
  }
  std::vector<std::thread> threads;
  for (int s = 0; s < 3; ++s)
    threads.emplace_back([&, s] {
      for (int i = 0; i < 10; ++i) senders[s]->Broadcast(kMessageA, std::to_string(s * 100 + i), "");
    });
  for (auto& t : threads) t.join();
  auto one = first.WaitFor(30), two = second.WaitFor(30);
  ASSERT_EQ(one.size(), 30u);
  ASSERT_EQ(two.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(one[i].text, two[i].text) << i;
}

TEST_F(RelayClientTest, OnlyMessagesSentAfterActivationAreDelivered) {
  Inbox received;
  auto sender = Client();
  auto late = Client();
  sender->Activate(nullptr, nullptr);
  sender->Broadcast(kMessageA, "before", "");
  late->Activate(nullptr, received.Handler());
  sender->Broadcast(kMessageA, "after", "");
  auto messages = received.WaitFor(1);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].text, "after");
}

TEST_F(RelayClientTest, AClientAfterTheSystemFileWasMadeAnewRegistersInTheNewFile) {
  {
    auto first = Client();
    first->Activate(nullptr, nullptr);
    first->Deactivate();
  }
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(folder_ / (std::string(kRelayFileName) + suffix));
  auto second = Client();
  second->SetDescription("second");
  second->Activate(nullptr, nullptr);
  auto clients = RowsOnce([](const Rows& rows) { return !rows.empty(); });
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].guid, second->Guid());
  EXPECT_EQ(clients[0].description, "second");
  second->Deactivate();
  EXPECT_TRUE(RowsOnce([](const Rows& rows) { return rows.empty(); }).empty());
}

TEST_F(RelayClientTest, RegisteredClientsListActiveClientsWithDescriptions) {
  auto a = Client();
  auto b = Client();
  a->SetDescription("100-20240102030405006");
  EXPECT_EQ(a->Description(), "100-20240102030405006");
  EXPECT_TRUE(a->RegisteredClients().empty());

  a->Activate(nullptr, nullptr);
  b->Activate(nullptr, nullptr);
  b->SetDescription("changed while active");
  auto clients = b->RegisteredClients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].guid, a->Guid());
  EXPECT_EQ(clients[0].description, "100-20240102030405006");
  EXPECT_EQ(clients[1].guid, b->Guid());
  EXPECT_EQ(clients[1].description, "changed while active");
  EXPECT_NE(a->Guid(), b->Guid());
  EXPECT_TRUE(a->Guid().front() == '{' && a->Guid().back() == '}');

  a->Deactivate();
  clients = b->RegisteredClients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].guid, b->Guid());
  b.reset();  // destruction deactivates
  EXPECT_TRUE(a->RegisteredClients().empty());
}

TEST_F(RelayClientTest, StateErrors) {
  auto client = Client();
  EXPECT_FALSE(client->Active());
  EXPECT_THROW(client->Broadcast(kMessageA, "{}", ""), RelayError);
  client->Activate(nullptr, nullptr);
  EXPECT_TRUE(client->Active());
  EXPECT_THROW(client->Activate(nullptr, nullptr), RelayError);
  client->Deactivate();
  client->Deactivate();
  EXPECT_FALSE(client->Active());
  client->Activate(nullptr, nullptr);  // can be activated again
  EXPECT_TRUE(client->Active());
}

TEST_F(RelayClientTest, NoEventRunsAfterDeactivateReturns) {
  OwnerThread owner;
  std::atomic<int> count{0};
  std::atomic<bool> inside{false};
  auto sender = Client();
  auto listener = Client();
  Inbox witness;
  auto observer = Client();
  sender->Activate(nullptr, nullptr);
  observer->Activate(nullptr, witness.Handler());
  listener->Activate(owner.Executor(), [&](const RelayMessage&) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++count;
    inside = false;
  });
  for (int i = 0; i < 50; ++i) sender->Broadcast(kMessageA, std::to_string(i), "");
  witness.WaitFor(10);
  listener->Deactivate();
  EXPECT_FALSE(inside);
  int at_deactivate = count;
  for (int i = 0; i < 5; ++i) sender->Broadcast(kMessageA, "late", "");
  // Once the observer has the late messages, the listener's poller has seen them too.
  ASSERT_EQ(witness.WaitFor(55).size(), 55u);
  EXPECT_EQ(count, at_deactivate);
}

TEST_F(RelayClientTest, DeactivateFromInsideTheEventStopsFurtherEvents) {
  auto sender = Client();
  auto listener = Client();
  Inbox witness;
  auto observer = Client();
  std::atomic<int> count{0};
  sender->Activate(nullptr, nullptr);
  observer->Activate(nullptr, witness.Handler());
  listener->Activate(nullptr, [&](const RelayMessage&) {
    ++count;
    listener->Deactivate();
  });
  for (int i = 0; i < 3; ++i) sender->Broadcast(kMessageA, "{}", "");
  ASSERT_EQ(witness.WaitFor(3).size(), 3u);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(listener->Active());
}

TEST_F(RelayClientTest, AFailingEventDoesNotStopDelivery) {
  auto sender = Client();
  auto listener = Client();
  Inbox received;
  sender->Activate(nullptr, nullptr);
  auto record = received.Handler();
  listener->Activate(nullptr, [&](const RelayMessage& m) {
    record(m);
    if (m.text == "throw") throw std::runtime_error("handler failed");
  });
  sender->Broadcast(kMessageA, "throw", "");
  sender->Broadcast(kMessageA, "next", "");
  auto messages = received.WaitFor(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "next");
}

TEST_F(RelayClientTest, FoldersAreSeparateRelays) {
  std::filesystem::path other = folder_ / "other";
  Inbox here, there;
  auto sender = Client();
  auto local = Client();
  auto remote = OpenRelayClient(other);
  sender->Activate(nullptr, nullptr);
  local->Activate(nullptr, here.Handler());
  remote->Activate(nullptr, there.Handler());
  sender->Broadcast(kMessageA, "here", "");
  remote->SetPromiscuous(true);
  remote->Broadcast(kMessageA, "there", "");
  ASSERT_EQ(here.WaitFor(1).size(), 1u);
  ASSERT_EQ(there.WaitFor(1).size(), 1u);
  EXPECT_EQ(there.Messages()[0].text, "there");
  EXPECT_EQ(here.Messages()[0].text, "here");
  EXPECT_EQ(sender->RegisteredClients().size(), 2u);
}

// The received event runs on the relay's own thread between two of its
// polls, so a client activated and deactivated inside it cannot be written by
// the poller; a trigger records every row the relay inserts.
TEST_F(RelayClientTest, AClientGoneBeforeTheNextFlushNeverReachesTheFile) {
  auto sender = Client();
  auto listener = Client();
  RawFile raw(File());
  raw.Exec(
      "CREATE TABLE inserted_clients (guid TEXT);"
      "CREATE TRIGGER record_inserted_clients AFTER INSERT ON relay_clients "
      "BEGIN INSERT INTO inserted_clients VALUES (new.guid); END;");
  std::promise<std::string> quick_guid;
  listener->Activate(nullptr, [&](const RelayMessage&) {
    auto quick = Client();
    quick->SetDescription("quick");
    quick->Activate(nullptr, nullptr);
    quick->Deactivate();
    quick_guid.set_value(quick->Guid());
  });
  sender->Activate(nullptr, nullptr);
  sender->Broadcast(kMessageA, "go", "");
  auto future = quick_guid.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const std::string quick = future.get();

  EXPECT_EQ(Guids(sender->RegisteredClients()), (std::vector<std::string>{listener->Guid(), sender->Guid()}));
  auto inserted = raw.Column("SELECT guid FROM inserted_clients");
  auto recorded = [&](const std::string& guid) {
    return std::find(inserted.begin(), inserted.end(), guid) != inserted.end();
  };
  // Rows written after the trigger was made are recorded...
  EXPECT_TRUE(recorded(listener->Guid()));
  EXPECT_TRUE(recorded(sender->Guid()));
  // ...and the short-lived client's never was.
  EXPECT_FALSE(recorded(quick));
}

// Clients come and go on several threads while the poller writes: whether
// a client deactivates before, during or after the write of its row, no row
// is left once the pending changes are flushed. A trigger slows every insert
// so that many deactivations land while a write is under way. Half the
// cycles reactivate the same client, so its old row and its new one meet in
// one flush.
TEST_F(RelayClientTest, ClientsThatComeAndGoLeaveNoRows) {
  auto keeper = Client();
  keeper->Activate(nullptr, nullptr);
  RawFile(File()).Exec(
      "CREATE TRIGGER slow_insert AFTER INSERT ON relay_clients "
      "BEGIN SELECT length(hex(randomblob(300000))); END;");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      std::uniform_int_distribution<int> pause_us(0, 3000);
      auto reused = Client();
      for (int i = 0; i < 40; ++i) {
        auto fresh = Client();
        for (RelayClient* client : {fresh.get(), reused.get()}) {
          client->Activate(nullptr, nullptr);
          std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
          client->Deactivate();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Guids(keeper->RegisteredClients()), (std::vector<std::string>{keeper->Guid()}));
  EXPECT_EQ(Guids(RelayStore(File()).Clients(0)), (std::vector<std::string>{keeper->Guid()}));
}

// Nothing in this process asks for the client list or broadcasts: the
// poller writes the row (with this process's id) and keeps its heartbeat.
TEST_F(RelayClientTest, AnActiveClientReachesTheFileAndKeepsItsHeartbeat) {
  auto client = Client();
  client->SetDescription("long-lived");
  client->Activate(nullptr, nullptr);
  auto rows = RowsOnce([&](const Rows& r) { return Lists(r, client->Guid()); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].guid, client->Guid());
  EXPECT_EQ(rows[0].description, "long-lived");

  RawFile raw(File());
  const std::string where = " FROM relay_clients WHERE guid = '" + client->Guid() + "'";
  EXPECT_EQ(raw.Column("SELECT pid" + where), (std::vector<std::string>{std::to_string(::getpid())}));
  const auto first = raw.Column("SELECT heartbeat" + where);
  ASSERT_EQ(first.size(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + kRelayHeartbeatInterval * 5;
  auto later = first;
  while (later == first && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    later = raw.Column("SELECT heartbeat" + where);
  }
  ASSERT_EQ(later.size(), 1u);
  EXPECT_GT(std::stoll(later[0]), std::stoll(first[0]));
}

// RegisteredClients() writes what is pending before it reads, so this
// process's clients are listed at once and in registration order, and the
// file says the same. Each step runs once straight after the previous one
// and once after the poller has written the previous state, so rows of
// written and unwritten clients mix (a client reactivated after its row was
// written is listed as registering anew).
TEST_F(RelayClientTest, RegisteredClientsListThisProcessAtOnceInRegistrationOrder) {
  struct Step {
    bool activate;
    char client;
    std::string listed;
  };
  const std::vector<Step> steps = {
      {true, 'a', "a"},   {true, 'b', "ab"},  {true, 'c', "abc"},  {false, 'b', "ac"},  {true, 'b', "acb"},
      {false, 'a', "cb"}, {true, 'd', "cbd"}, {true, 'a', "cbda"}, {false, 'd', "cba"},
  };
  for (bool wait_for_poller : {false, true}) {
    SCOPED_TRACE(wait_for_poller ? "after the poller wrote" : "at once");
    auto observer = Client();  // never active
    std::map<char, std::unique_ptr<RelayClient>> clients;
    for (char c : {'a', 'b', 'c', 'd'}) clients[c] = Client();
    auto guids = [&](const std::string& letters) {
      std::vector<std::string> out;
      for (char c : letters) out.push_back(clients[c]->Guid());
      return out;
    };
    std::string before;
    for (const auto& step : steps) {
      SCOPED_TRACE(std::string(step.activate ? "+" : "-") + step.client);
      if (wait_for_poller) {
        auto expected = guids(before);
        EXPECT_EQ(Guids(RowsOnce([&](const Rows& rows) { return Guids(rows) == expected; })), expected);
      }
      if (step.activate) {
        clients[step.client]->Activate(nullptr, nullptr);
      } else {
        clients[step.client]->Deactivate();
      }
      EXPECT_EQ(Guids(observer->RegisteredClients()), guids(step.listed));
      EXPECT_EQ(Guids(RelayStore(File()).Clients(0)), guids(step.listed));
      before = step.listed;
    }
    for (auto& [c, client] : clients) client->Deactivate();
    EXPECT_TRUE(observer->RegisteredClients().empty());
  }
}

// Description changes reach the file through the poller, whether the row
// was already written or not; the last change wins.
TEST_F(RelayClientTest, DescriptionChangesReachTheFile) {
  for (bool written_first : {false, true}) {
    SCOPED_TRACE(written_first ? "row written first" : "row not written yet");
    auto client = Client();
    client->SetDescription("first");
    client->Activate(nullptr, nullptr);
    if (written_first) {
      auto rows = RowsOnce([&](const Rows& r) { return Lists(r, client->Guid()); });
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].description, "first");
    }
    client->SetDescription("second");
    client->SetDescription("third");
    auto rows = RowsOnce([](const Rows& r) { return r.size() == 1 && r[0].description == "third"; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].guid, client->Guid());
    EXPECT_EQ(rows[0].description, "third");
    client->Deactivate();
    EXPECT_TRUE(RowsOnce([](const Rows& r) { return r.empty(); }).empty());
  }
}

// The poller deletes the row of a written client that deactivated; when the
// last client of the process goes, the hub deletes what is left before it
// ends, so the file is clean as soon as the client is destroyed.
TEST_F(RelayClientTest, RowsOfDeactivatedClientsAreDeleted) {
  auto a = Client();
  auto b = Client();
  a->Activate(nullptr, nullptr);
  b->Activate(nullptr, nullptr);
  const std::vector<std::string> both = {a->Guid(), b->Guid()};
  ASSERT_EQ(Guids(RowsOnce([&](const Rows& r) { return Guids(r) == both; })), both);

  a->Deactivate();
  const std::vector<std::string> only_b = {b->Guid()};
  EXPECT_EQ(Guids(RowsOnce([&](const Rows& r) { return Guids(r) == only_b; })), only_b);

  a.reset();
  b.reset();  // the last client: its hub ends
  EXPECT_TRUE(RelayStore(File()).Clients(0).empty());
}

// A flush the file refuses stays pending: the next flushes retry it, the
// failure is logged once for the whole episode, and the recovery once.
TEST_F(RelayClientTest, AFailedFlushIsRetriedAndLoggedOncePerEpisode) {
  RelayLog relay_log;
  Inbox received;
  auto listener = Client();
  auto leaving = Client();
  listener->Activate(nullptr, received.Handler());
  leaving->Activate(nullptr, nullptr);
  ASSERT_TRUE(Lists(RowsOnce([&](const Rows& r) { return Lists(r, leaving->Guid()); }), leaving->Guid()));

  RawFile raw(File());
  raw.Exec(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON relay_clients BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON relay_clients BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto joining = Client();
  joining->Activate(nullptr, nullptr);
  leaving->Deactivate();
  EXPECT_THROW(joining->RegisteredClients(), RelayError);

  // A poll delivers what it read after its flush: once the second message
  // has arrived, at least two polls have failed to write.
  RelayStore other(File());
  other.AddMessage({"{S}", kMessageA, "one", ""}, RelayNowMs());
  ASSERT_EQ(received.WaitFor(1).size(), 1u);
  other.AddMessage({"{S}", kMessageA, "two", ""}, RelayNowMs());
  ASSERT_EQ(received.WaitFor(2).size(), 2u);
  auto rows = other.Clients(0);
  EXPECT_FALSE(Lists(rows, joining->Guid()));
  EXPECT_TRUE(Lists(rows, leaving->Guid()));

  raw.Exec("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_delete;");
  rows = RowsOnce([&](const Rows& r) { return Lists(r, joining->Guid()) && !Lists(r, leaving->Guid()); });
  EXPECT_TRUE(Lists(rows, joining->Guid()));
  EXPECT_FALSE(Lists(rows, leaving->Guid()));
  EXPECT_TRUE(relay_log.WaitFor("Message relay: polling resumed"));
  EXPECT_EQ(relay_log.Count("Message relay: polling failed"), 1);
  EXPECT_EQ(relay_log.Count("Message relay: polling resumed"), 1);
}

TEST_F(RelayClientTest, AnUnreachableRelayIsARelayError) {
  std::filesystem::create_directory(folder_ / "taken");
  std::filesystem::create_directory(folder_ / "taken" / kRelayFileName);
  { std::ofstream(folder_ / "plain-file") << "x"; }
  for (const auto& folder : {folder_ / "taken", folder_ / "plain-file"}) {
    SCOPED_TRACE(folder.string());
    EXPECT_THROW(OpenRelayClient(folder), RelayError);
  }
}

}  // namespace
}  // namespace vlqz::db::embedded
