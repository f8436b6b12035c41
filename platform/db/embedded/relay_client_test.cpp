#include "platform/db/embedded/relay_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/embedded/relay_store.h"
#include "platform/db/embedded/relay_test_support.h"

namespace vlqz::db::embedded {
namespace {

using testing::Inbox;
using testing::OwnerThread;

constexpr char kMessageA[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
constexpr char kMessageB[] = "{A1B2C3D4-0001-0002-0003-000000000001}";

class RelayClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlqz-relay-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::unique_ptr<RelayClient> Client(bool promiscuous = false) {
    auto client = OpenRelayClient(folder_);
    client->SetPromiscuous(promiscuous);
    return client;
  }

  std::filesystem::path folder_;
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
      {"{\"name\":\"Gr\xc3\xbc\xc3\x9f" "e\"}", std::string("\xff\xff\xff\xff", 4)},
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
  RelayStore reader(folder_ / kRelayFileName);
  auto clients = reader.Clients(0);
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].guid, second->Guid());
  EXPECT_EQ(clients[0].description, "second");
  second->Deactivate();
  EXPECT_TRUE(reader.Clients(0).empty());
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

}  // namespace
}  // namespace vlqz::db::embedded
