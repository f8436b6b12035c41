// Runs the built vlqzctl (from $VLQZ_BIN_DIR) as other processes on the relay
// of a temporary aliases folder, with relay clients of this process beside it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/test_folder.h"
#include "platform/db/embedded/relay_client.h"
#include "platform/db/embedded/relay_test_support.h"
#include "tests/process.h"

namespace {

using vlqz::db::testing::Inbox;
using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

// Checks the relay subcommands by their exit status and printed text, and by what clients inside
// this process receive. Vlqzctl runs a command to its end, while Listener keeps a child running so
// that messages can be sent as it waits. A listener's "listening {" line is read before anything
// is sent, as the sign that it has started. The fixture gives each test its own data folder, which
// both sides use: the commands through --data-dir, this process by opening the databases folder
// inside it.
constexpr char kMessageId[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

// Makes one shell word of s. A single quote can't stand inside single quotes, so each one closes
// the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::filesystem::path VlqzctlPath() { return vlqz::testing::BinDir() / "vlqzctl"; }

// Error output is merged into standard output, so a test can look for messages in the one pipe
// that popen gives. The args go to the shell as they are; callers quote what needs it.
std::string Command(const std::string& args) { return Quote(VlqzctlPath().string()) + " " + args + " 2>&1"; }

struct CommandResult {
  // The exit status, or -1 when the pipe could not be opened or the child did not exit normally.
  int status;
  std::string output;
};

// Reads up to the end of the output before pclose collects the exit status, so the child is never
// left blocked on a full pipe.
CommandResult Vlqzctl(const std::string& args) {
  CommandResult run{-1, ""};
  FILE* pipe = ::popen(Command(args).c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// `vlqzctl relay listen` running as a child; its lines are read as they come.
// The child stops by itself after its count or its time-out.
class Listener {
 public:
  explicit Listener(const std::string& args) : pipe_(::popen(Command("relay listen " + args).c_str(), "r")) {}
  // pclose waits for the child to end, so a test that leaves early can pause here until the
  // listener's own time-out.
  ~Listener() {
    if (pipe_) ::pclose(pipe_);
  }
  // Blocks until the child has written a line or closed its output. The newline is removed, so a
  // blank line and the end of output both come back as "". Text beyond 1023 characters would come
  // back as a further line.
  std::string Line() {
    char buffer[1024];
    if (!pipe_ || !std::fgets(buffer, sizeof buffer, pipe_)) return "";
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Call it once, on a pipe that did open: it closes the pipe. Clearing pipe_ keeps the destructor
  // from closing it a second time.
  int Wait() {
    int status = ::pclose(pipe_);
    pipe_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  FILE* pipe_;
};

// Splits at single spaces into at most max words, the last of which keeps the rest of the line.
// With max 4, a message line whose text is {"a":"b c"} still gives that text whole, as word 3.
std::vector<std::string> Words(const std::string& line, std::size_t max) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (words.size() + 1 < max) {
    auto space = line.find(' ', start);
    if (space == std::string::npos) break;
    words.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  words.push_back(line.substr(start));
  return words;
}

class RelayCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(aliases());
    // An empty file is enough to make the alias; the tests name it both demo and Demo.
    WriteFile(aliases() / "Demo.db", "");
  }
  std::filesystem::path aliases() const { return data_ / "Databases"; }
  std::string DataDir() const { return "--data-dir " + Quote(data_.path().string()); }

  TestFolder data_;
};

TEST_F(RelayCommandTest, SendsReachAListenerProcessAndThisProcessInOrder) {
  Inbox here;
  auto client = vlqz::db::embedded::OpenRelayClient(aliases());
  client->Activate(nullptr, here.Handler());

  Listener listener(DataDir() + " --count 4 --timeout 20");
  // Wait for this line before sending: a message sent while the child is still starting could be
  // missed, and the count of 4 would not be reached.
  std::string first = listener.Line();
  ASSERT_EQ(first.rfind("listening {", 0), 0u) << first;

  struct Case {
    std::string args;
    std::string hex;
    std::string text;
  };
  // 258 is 0x0102, which shows the byte order, and -1 fills all four bytes. The cases without
  // --text expect {} as the message text, and --data-hex passes three bytes that are no record id.
  const std::vector<Case> cases = {
      {"--record-id 123", "0000007B", "{}"},
      {"--record-id -1 --text '{\"a\":\"b c\"}'", "FFFFFFFF", "{\"a\":\"b c\"}"},
      {"--record-id 258", "00000102", "{}"},
      {"--data-hex 00ff00", "00FF00", "{}"},
  };
  for (const auto& c : cases) {
    // Each send is a process that has ended before the next starts, which fixes the order that
    // both receivers are checked for.
    auto sent = Vlqzctl("relay send " + DataDir() + " --alias demo --message-id " + kMessageId + " " + c.args);
    ASSERT_EQ(sent.status, 0) << sent.output;
  }
  for (const auto& c : cases) {
    // A line holds the sender, the message id, the data in hexadecimal and the text, in that
    // order.
    auto words = Words(listener.Line(), 4);
    ASSERT_EQ(words.size(), 4u);
    // The sender is a GUID in braces: 32 digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(words[0].size(), 38u);
    EXPECT_EQ(words[1], kMessageId);
    EXPECT_EQ(words[2], c.hex);
    EXPECT_EQ(words[3], c.text);
  }
  EXPECT_EQ(listener.Wait(), 0);

  auto messages = here.WaitFor(cases.size());
  ASSERT_EQ(messages.size(), cases.size());
  // The lengths are given because the data holds zero bytes, which would otherwise cut the
  // expected strings short.
  EXPECT_EQ(messages[0].bytes, std::string("\x00\x00\x00\x7b", 4));
  EXPECT_EQ(messages[1].bytes, std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(messages[2].bytes, std::string("\x00\x00\x01\x02", 4));
  EXPECT_EQ(messages[3].bytes, std::string("\x00\xff\x00", 3));
  // The sending process has a client id of its own, so this process does not take the message for
  // one from itself.
  EXPECT_NE(messages[0].sender, client->Guid());
}

TEST_F(RelayCommandTest, ListenerProcessReceivesBroadcastsOfThisProcess) {
  auto client = vlqz::db::embedded::OpenRelayClient(aliases());
  client->SetDescription("1-test");
  client->Activate(nullptr, nullptr);
  Listener listener(DataDir() + " --count 2 --timeout 20");
  ASSERT_EQ(listener.Line().rfind("listening {", 0), 0u);
  // Two zero bytes are real data and print as 0000, whereas the empty data of the second message
  // prints as a single hyphen, which keeps the line at four words.
  client->Broadcast(kMessageId, "first", std::string("\0\0", 2));
  client->Broadcast(kMessageId, "second", "");
  EXPECT_EQ(listener.Line(), client->Guid() + " " + kMessageId + " 0000 first");
  EXPECT_EQ(listener.Line(), client->Guid() + " " + kMessageId + " - second");
  EXPECT_EQ(listener.Wait(), 0);
}

// This process's relay writes a new client's row on its next poll, so the
// other process is asked again until it lists the client (5 s at most).
TEST_F(RelayCommandTest, ClientsListsRegisteredClients) {
  auto client = vlqz::db::embedded::OpenRelayClient(aliases());
  client->SetDescription("42-20240101000000000");
  client->Activate(nullptr, nullptr);
  const std::string expected = client->Guid() + " 42-20240101000000000\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto run = Vlqzctl("relay clients " + DataDir());
  // Ends on a failed command, on the expected list or at the deadline; the checks below then tell
  // which it was.
  while (run.status == 0 && run.output != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run = Vlqzctl("relay clients " + DataDir());
  }
  ASSERT_EQ(run.status, 0) << run.output;
  // Comparing the whole output also shows that no other client is listed.
  EXPECT_EQ(run.output, expected);
}

TEST_F(RelayCommandTest, EmbeddedFolderSettingMovesTheRelay) {
  // The relative folder name is taken from the data folder, so the relay is expected in
  // data_/custom and not in the Databases folder that SetUp made.
  WriteFile(data_ / "VLQZ.INI", "[Database]\nEmbeddedFolder=custom\n");
  std::filesystem::create_directories(data_ / "custom");
  WriteFile(data_ / "custom" / "Other.db", "");
  Inbox here;
  auto client = vlqz::db::embedded::OpenRelayClient(data_ / "custom");
  client->Activate(nullptr, here.Handler());
  // OTHER finds Other.db, so the case of an alias does not matter here either.
  auto sent = Vlqzctl("relay send " + DataDir() + " --alias OTHER --message-id " + kMessageId + " --record-id 7");
  ASSERT_EQ(sent.status, 0) << sent.output;
  auto messages = here.WaitFor(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].bytes, std::string("\0\0\0\x07", 4));
}

TEST_F(RelayCommandTest, SendRejectsBadArguments) {
  const std::string base = "relay send " + DataDir();
  const std::string id = std::string(" --message-id ") + kMessageId;
  // The number 2147483648 is one more than a signed 32-bit value can hold, and 12x starts with a
  // valid number, so the whole word has to be checked. For --data-hex, 0g has an even length but a
  // wrong digit, while 123 has good digits but an odd length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base + " --alias Nowhere" + id + " --record-id 1", "unknown alias 'Nowhere'"},
      {base + id + " --record-id 1", "--alias is required"},
      {base + " --alias Demo --message-id nope --record-id 1", "--message-id needs a GUID"},
      {base + " --alias Demo" + id, "--record-id or --data-hex is required"},
      {base + " --alias Demo" + id + " --record-id 2147483648", "--record-id needs a number"},
      {base + " --alias Demo" + id + " --record-id 12x", "--record-id needs a number"},
      {base + " --alias Demo" + id + " --data-hex 0g", "not a hexadecimal digit"},
      {base + " --alias Demo" + id + " --data-hex 123", "even number of digits"},
  };
  for (const auto& [args, expected] : cases) {
    auto run = Vlqzctl(args);
    EXPECT_EQ(run.status, 1) << args;
    EXPECT_NE(run.output.find(expected), std::string::npos) << args << "\n" << run.output;
  }
}

TEST_F(RelayCommandTest, ListenReportsAShortCountAfterItsTimeOut) {
  // With a time-out of 0 no message is waited for, yet the opening line still comes first. The
  // shortfall of 0 out of 1 then gives a message and exit status 1.
  Listener listener(DataDir() + " --count 1 --timeout 0");
  EXPECT_EQ(listener.Line().rfind("listening {", 0), 0u);
  EXPECT_EQ(listener.Line(), "vlqzctl relay listen: 0 of 1 messages received");
  EXPECT_EQ(listener.Wait(), 1);
}

}  // namespace
