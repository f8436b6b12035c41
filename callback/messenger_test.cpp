/*
 * Runs Messenger against the embedded relay in a test folder, covering the text it builds, its
 * client description, own-message detection and delivery. RelaySession hands out relay clients on
 * that folder, so messengers and directly opened clients reach one another. Received messages pass
 * through a handler where Collector copies them under a lock, while the test body blocks in
 * WaitFor until enough have arrived. Clients opened without a Messenger let a test choose the raw
 * data bytes and the description.
 */
#include "callback/messenger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "base/test_folder.h"
#include "platform/db/embedded/relay_client.h"
#include "platform/db/embedded/relay_test_support.h"
#include "platform/log/log.h"

namespace vlqz::callback {
namespace {

constexpr char kKey[] = "{0B5E0000-0000-4000-8000-000000000008}";

// A session whose only working part is the relay of a folder.
class RelaySession : public db::Session {
 public:
  explicit RelaySession(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void Connect(const db::ConnectParams&) override {}
  void Disconnect() override {}
  bool Active() const override { return true; }
  std::vector<std::string> AliasNames() override { return {}; }
  std::unique_ptr<db::Database> OpenDatabase(std::string_view) override { return nullptr; }
  // Each call opens another client on the same folder, which is what joins the messengers of one
  // session to one relay.
  std::unique_ptr<db::RelayClient> CreateRelayClient() override { return db::embedded::OpenRelayClient(folder_); }

 private:
  std::filesystem::path folder_;
};

// CreateQuery and CreateTable return null, so a test whose code path needs either one cannot run
// on this class.
class NoDatabase : public db::Database {
 public:
  const std::string& AliasName() const override { return alias_; }
  std::unique_ptr<db::Query> CreateQuery() override { return nullptr; }
  std::unique_ptr<db::Table> CreateTable() override { return nullptr; }
  std::vector<std::string> ChangedTables() override { return {}; }
  db::Schema ReadSchema() override { return {}; }
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
  bool TryTakeLease(std::string_view) override { return true; }

 private:
  std::string alias_ = "Demo";
};

// Holds copies because the handler only gets a reference to a ReceivedData, which cannot be
// copied.
struct Seen {
  std::int32_t id;
  std::string message_id;
  bool mine;
  std::string text;
};

class Collector {
 public:
  // The handler captures this, so the collector has to outlive the messenger it is set on.
  // Declaring it before the receiver gives that, as locals are destroyed in reverse order.
  ReceivedHandler Handler() {
    return [this](ReceivedData& r) {
      std::lock_guard lock(mu_);
      seen_.push_back({r.ID(), r.MessageID(), r.MyMessage(), r.DataAsString("Name")});
      cv_.notify_all();
    };
  }
  std::vector<Seen> WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate is tested before the first sleep, so messages that came in earlier count.
    // After 5 seconds the caller gets whatever there is, so it must check the size before
    // indexing.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

class CallBackTest : public ::testing::Test {
 protected:
  vlqz::testing::TestFolder test_folder_;
  // Must be declared after test_folder_, since members are initialised in declaration order and
  // this one refers into it.
  const std::filesystem::path& folder_ = test_folder_.path();
  NoDatabase database_;
};

TEST_F(CallBackTest, OutgoingTextHoldsPairsInOrderAsStrings) {
  RelaySession session(folder_);
  Messenger messenger(&session, &database_);
  EXPECT_EQ(messenger.AsString(), "{}");
  messenger.AddData("Name", 7);
  // A repeated name adds a second pair instead of replacing the first, and both values become JSON
  // strings.
  messenger.AddData("Name", true);
  EXPECT_EQ(messenger.AsString(), R"({"Name":"7","Name":"True"})");
  messenger.Clear();
  messenger.AddData("Neg", static_cast<std::int64_t>(-5));
  messenger.AddData("Off", false);
  messenger.AddData("Text", "a\"b/c");
  EXPECT_EQ(messenger.AsString(), R"({"Neg":"-5","Off":"False","Text":"a\"b\/c"})");

  data::DataSet ds;
  ds.AddField("Id", data::TFieldType::ftInteger);
  ds.Open();
  ds.Append();
  ds.SetInteger(0, 3);
  ds.Post();
  messenger.Clear();
  messenger.AddData(ds);
  // The integer cell is written without quotes, unlike the "7" of a plain pair.
  EXPECT_EQ(messenger.AsString(),
            R"({"structure":[{"FieldName":"Id","Size":"0","DataType":"ftInteger"}],"dataset":[{"Id":3}]})");
}

TEST_F(CallBackTest, DescriptionIsProcessIdAndCreationTime) {
  RelaySession session(folder_);
  Messenger messenger(&session, &database_);
  const std::string description = messenger.relay_client().Description();
  const std::string prefix = std::to_string(::getpid()) + "-";
  // With position 0, rfind can match only at the start. The test stops here on failure because the
  // substr below relies on the prefix being there.
  ASSERT_EQ(description.rfind(prefix, 0), 0u) << description;
  const std::string stamp = description.substr(prefix.size());
  EXPECT_EQ(stamp.size(), 17u) << stamp;
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_TRUE(messenger.relay_client().Promiscuous());
}

// GUID and process id must match in the same entry: g2 with our pid fails, and so does g1 with
// another pid. The matching entry may stand second in the list.
TEST_F(CallBackTest, OwnMessageTestNeedsThisProcessIdAndTheSenderGuid) {
  const std::string pid = std::to_string(::getpid());
  const std::string other_pid = std::to_string(::getpid() + 1);
  const std::string g1 = "{11111111-1111-1111-1111-111111111111}";
  const std::string g2 = "{22222222-2222-2222-2222-222222222222}";
  struct Case {
    std::vector<db::RelayClientInfo> clients;
    bool mine;
  } cases[] = {
      {{{g1, pid + "-20240101000000000"}}, true},         {{{g2, pid + "-20240101000000000"}}, false},
      {{{g1, other_pid + "-20240101000000000"}}, false},  {{{g1, pid}}, false},  // no "-": no process id
      {{{g2, other_pid + "-x"}, {g1, pid + "-x"}}, true}, {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Messenger::IsOwnMessage(c.clients, g1), c.mine);
}

TEST_F(CallBackTest, BroadcastsReachOtherMessengersWithRecordIdAndOwnFlag) {
  RelaySession session(folder_);
  db::testing::OwnerThread owner;
  Collector inbox;
  Messenger receiver(&session, &database_, owner.Executor());
  receiver.SetOnCallBackReceived(inbox.Handler());

  Messenger sender(&session, &database_);
  sender.SetMessageType(kKey);
  sender.Broadcast();  // record id never set: 0
  sender.SetRecordID(-1);
  sender.AddData("Name", "Tower");
  sender.Broadcast();

  // A client of another process: its description does not start with our pid.
  auto foreign = db::embedded::OpenRelayClient(folder_);
  foreign->SetDescription("1-20240101000000000");
  foreign->Activate({}, {});
  // The length is passed because the leading zero byte would otherwise end the string. The bytes
  // 00 00 01 02 read as 1 * 256 + 2 = 258.
  foreign->Broadcast(kKey, "{}", std::string("\x00\x00\x01\x02", 4));
  foreign->Broadcast(kKey, "{}", std::string("\x00\x01", 2));

  // The checks below index by broadcast order: two messages from the sender, then two from the
  // foreign client.
  const auto seen = inbox.WaitFor(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].id, 0);
  EXPECT_TRUE(seen[0].mine);
  EXPECT_EQ(seen[0].message_id, kKey);
  // This is a real -1 sent as four FF bytes, whereas seen[3] gets its -1 from data shorter than 4
  // bytes.
  EXPECT_EQ(seen[1].id, -1);
  EXPECT_EQ(seen[1].text, "Tower");
  EXPECT_EQ(seen[2].id, 258);
  EXPECT_FALSE(seen[2].mine);
  EXPECT_EQ(seen[3].id, -1);
  EXPECT_FALSE(seen[3].mine);
  foreign->Deactivate();
}

TEST_F(CallBackTest, AMessageOfThisProcessStaysOwnAfterItsSenderIsGone) {
  RelaySession session(folder_);
  db::testing::OwnerThread owner;
  Collector inbox;
  std::promise<void> hold_promise;
  std::shared_future<void> hold = hold_promise.get_future().share();
  // Each task carries its own copy of hold, which a shared_future allows and std::function needs,
  // as it stores only copyable callables.
  Messenger receiver(&session, &database_, [&, hold](std::function<void()> task) {
    owner.Executor()([hold, task = std::move(task)] {
      hold.wait();  // deliver only once the sender is gone
      task();
    });
  });
  receiver.SetOnCallBackReceived(inbox.Handler());
  {
    Messenger sender(&session, &database_);
    sender.SetMessageType(kKey);
    sender.Broadcast();
  }
  // Only the receiver is still registered, so the relay's client list can no longer name the
  // sender.
  ASSERT_EQ(receiver.relay_client().RegisteredClients().size(), 1u);
  hold_promise.set_value();
  const auto seen = inbox.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].mine);
}

TEST_F(CallBackTest, FiveDataBytesLogTooManyBytesAndSkipTheHandler) {
  std::mutex mu;
  std::vector<std::string> errors;
  int id = log::AddObserver([&](const log::Entry& e) {
    if (e.level == log::Level::kError) {
      std::lock_guard lock(mu);
      errors.push_back(e.value);
    }
  });
  RelaySession session(folder_);
  Collector inbox;
  Messenger receiver(&session, &database_);
  receiver.SetOnCallBackReceived(inbox.Handler());
  auto foreign = db::embedded::OpenRelayClient(folder_);
  foreign->Activate({}, {});
  foreign->Broadcast(kKey, "{}", std::string(5, '\x01'));
  foreign->Broadcast(kKey, "{}", std::string(4, '\x00'));  // marks the end
  const auto seen = inbox.WaitFor(1);
  // Comes before the first ASSERT, which returns from the test on failure and would leave the
  // observer with references to dead locals.
  log::RemoveObserver(id);
  // A single entry with id 0 shows that the second message arrived while the five-byte one never
  // reached the handler.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, 0);
  std::lock_guard lock(mu);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Too many bytes"), errors.end());
  foreign->Deactivate();
}

TEST_F(CallBackTest, NeedsASession) {
  try {
    Messenger messenger(nullptr, &database_);
    FAIL();
  } catch (const vlqz::Error& e) {
    EXPECT_STREQ(e.what(), "Messaging Session not assigned");
  }
}

}  // namespace
}  // namespace vlqz::callback
