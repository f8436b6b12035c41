// Drives the built `vlqzctl logview` with entries from the logging facade and
// reads what it prints.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/log/entry_json.h"
#include "platform/log/live_sink.h"
#include "platform/log/log.h"
#include "tests/process.h"

// Each test starts the real viewer on a free port, sends entries to it over the live log
// connection and compares the lines read back from its stdout pipe. Entries travel either through
// the process-wide logger or through a sink the test owns. Because viewer and sink connect in
// their own time, a test first repeats a probe until one is printed, then reads up to a marker, so
// the next line belongs to the test itself. The last test skips all this and checks exit codes and
// texts of short runs.
extern char** environ;

namespace {

using std::chrono::milliseconds;

using vlqz::testing::BinDir;
using vlqz::testing::FreePort;

// `vlqzctl logview` as a child process with its stdout on a pipe.
class Viewer {
 public:
  // The port is chosen before the child starts and passed on its command line, so a test can give
  // the same number to its sink. The destructor signals and reaps pid_, which therefore has to
  // hold the child's id once this constructor is done.
  explicit Viewer(std::vector<std::string> extra) : port_(FreePort()) {
    std::vector<std::string> words{(BinDir() / "vlqzctl").string(), "logview", "--port", std::to_string(port_)};
    words.insert(words.end(), extra.begin(), extra.end());
    out_ = vlqz::testing::SpawnWithStdoutPipe(words, pid_);
  }
  ~Viewer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }

  std::uint16_t port() const { return port_; }

  // The next printed line, or nothing after `timeout`.
  std::optional<std::string> NextLine(milliseconds timeout) {
    // One deadline covers the whole call, so output arriving in pieces without a newline cannot
    // stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The buffer is searched before the pipe because one read may bring several lines: "a\nb\nc"
      // returns "a" now and "b" on the next call without reading, while "c" stays until its
      // newline arrives.
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      // This has to come before poll, which takes a negative timeout as "wait forever". Less than
      // a millisecond left is cut to 0 and also ends the wait.
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // A timeout and an interrupted poll both go round again, and the deadline check above
      // decides whether to stop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;  // the viewer exited
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Sends "Probe" entries through `send` until the viewer prints one (the
  // viewer may still be starting, and the sink retries about once a second),
  // then reads past the probes still in flight by sending `marker`.
  bool WaitUntilConnected(const std::function<void(const std::string&)>& send) {
    bool seen = false;
    // At most 150 rounds of 100 ms, about 15 seconds. If the viewer has exited, NextLine returns
    // at once and the rounds pass quickly.
    for (int i = 0; i < 150 && !seen; ++i) {
      send("Probe");
      auto line = NextLine(milliseconds(100));
      seen = line && line->find("Probe") != std::string::npos;
    }
    if (!seen) return false;
    // Sent once, after the last probe and by the same route, so probes still under way are printed
    // ahead of it. Without this step a late probe would be taken for the first line a test wants
    // to check.
    send("Marker");
    for (;;) {
      // The 10 seconds apply to each line, not to the loop as a whole.
      auto line = NextLine(std::chrono::seconds(10));
      if (!line) return false;
      if (line->find("Marker") != std::string::npos) return true;
    }
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

bool HasJson(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--json") != args.end();
}

// The logger belongs to the whole process, so it is shut down after each test, including those
// that use their own sinks. A viewer local to the test body is already gone by then.
class LogViewTest : public ::testing::Test {
 protected:
  void Connect(std::uint16_t port) {
    vlqz::log::Options o;
    o.to_stderr = false;
    o.live_port = port;
    vlqz::log::Configure(o);
  }
  void TearDown() override { vlqz::log::Shutdown(); }
};

TEST_F(LogViewTest, PrintsFacadeEntriesReadably) {
  Viewer viewer({});
  Connect(viewer.port());
  ASSERT_TRUE(viewer.WaitUntilConnected([](const std::string& label) { vlqz::log::Send(label, "x"); }))
      << "logview never printed an entry";

  vlqz::log::Send("Looking in", "/var/lib/Fenwold \"Systems\"/");
  // With three arguments the category comes first, giving "[WebHooks] Tick: Server1"; the
  // two-argument calls print as "[General]".
  vlqz::log::Send("WebHooks", "Tick", "Server1");
  vlqz::log::Warning("Careful", "w");
  vlqz::log::Error("Failed", "e");
  const char* expected[] = {" [General] Looking in: /var/lib/Fenwold \"Systems\"/", " [WebHooks] Tick: Server1",
                            " WARNING [General] Careful: w", " ERROR [General] Failed: e"};
  for (const char* tail : expected) {
    auto line = viewer.NextLine(std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value()) << tail;
    EXPECT_TRUE(line->ends_with(tail)) << *line;
    // The time differs on each run, so just its shape is checked: in "2024-05-01T..." index 4 is
    // the dash after the year.
    EXPECT_EQ((*line)[4], '-') << "starts with the entry's time: " << *line;
  }
}

TEST_F(LogViewTest, JsonModePrintsTheLinesAsReceived) {
  Viewer viewer({"--json"});
  Connect(viewer.port());
  ASSERT_TRUE(viewer.WaitUntilConnected([](const std::string& label) { vlqz::log::Send(label, "x"); }));

  vlqz::log::Warning("Careful", "tab\there");
  auto line = viewer.NextLine(std::chrono::seconds(10));
  ASSERT_TRUE(line.has_value());
  rapidjson::Document doc;
  doc.Parse(line->c_str());
  ASSERT_FALSE(doc.HasParseError()) << *line;
  // The exact count makes the test fail when a member is added to or dropped from the JSON line.
  EXPECT_EQ(doc.MemberCount(), 6u);
  EXPECT_STREQ(doc["label"].GetString(), "Careful");
  // A raw tab is not allowed inside a JSON string, so it has to be escaped on the way and come
  // back as a tab after parsing.
  EXPECT_STREQ(doc["value"].GetString(), "tab\there");
  EXPECT_STREQ(doc["level"].GetString(), "warning");
}

TEST_F(LogViewTest, AcceptsSeveralProducers) {
  Viewer viewer({});
  vlqz::log::LiveSink first("127.0.0.1", viewer.port(), 64 * 1024);
  vlqz::log::LiveSink second("127.0.0.1", viewer.port(), 64 * 1024);
  auto entry = [](const std::string& category, const std::string& label) {
    // The fixed time lets the test compare whole lines.
    return vlqz::log::EntryToJson({"2024-05-01T13:45:10.123", 1, category, label, "v", vlqz::log::Level::kInfo});
  };
  ASSERT_TRUE(viewer.WaitUntilConnected([&](const std::string& label) { first.Push(entry("One", label)); }));
  // The second producer starts after the first one's marker was read, so the probe seen here is
  // its own.
  ASSERT_TRUE(viewer.WaitUntilConnected([&](const std::string& label) { second.Push(entry("Two", label)); }));

  first.Push(entry("One", "Last"));
  second.Push(entry("Two", "Last"));
  std::vector<std::string> lines;
  for (int i = 0; i < 2; ++i) {
    auto line = viewer.NextLine(std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value());
    lines.push_back(*line);
  }
  // Lines from two connections may arrive in either order. The times are equal, so sorting puts
  // "[One]" before "[Two]".
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], "2024-05-01T13:45:10.123 [One] Last: v");
  EXPECT_EQ(lines[1], "2024-05-01T13:45:10.123 [Two] Last: v");
}

// Each filter lets through only its entries, several filters only what
// passes all of them; the JSON form is filtered the same way.
TEST_F(LogViewTest, FiltersByLevelCategoryAndRequestId) {
  using vlqz::log::Level;
  const std::string one = "1111111111111111", two = "2222222222222222";
  struct Sent {
    const char* label;
    Level level;
    const char* category;
    std::string request_id;
  };
  const Sent sent[] = {
      {"A", Level::kInfo, "General", ""},      {"B", Level::kDebug, "API", one},
      {"C", Level::kWarning, "API", two},      {"D", Level::kError, "WebHooks", one},
      {"E", Level::kCritical, "General", two},
  };
  struct Case {
    std::vector<std::string> args;
    std::string category;    // of the probes, which must pass the filters
    std::string request_id;  // of the probes
    std::vector<std::string> printed;
  };
  // A level is a minimum: "warn" keeps C (warning), D (error) and E (critical) and drops A and B.
  // In the combined case C and E both carry the id, but C is below "error", so E alone remains.
  const Case cases[] = {
      {{"--level", "warn"}, "General", "", {"C", "D", "E"}},
      {{"--level", "DEBUG"}, "General", "", {"A", "B", "C", "D", "E"}},
      {{"--category", "API"}, "API", "", {"B", "C"}},
      {{"--request-id", one}, "General", one, {"B", "D"}},
      {{"--level", "error", "--request-id", two}, "General", two, {"E"}},
      {{"--json", "--category", "WebHooks", "--level", "info"}, "WebHooks", "", {"D"}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Viewer viewer(c.args);
    // Declared after the viewer, so it is destroyed first, while the viewer is still running.
    vlqz::log::LiveSink sink("127.0.0.1", viewer.port(), 64 * 1024);
    auto json = [](const std::string& label, Level level, const std::string& category, const std::string& id) {
      return vlqz::log::EntryToJson({"2024-05-01T13:45:10.123", 1, category, label, "v", level, id});
    };
    // Probes are critical and carry the case's category and id; a filtered-out probe would never
    // be printed and the wait would fail.
    ASSERT_TRUE(viewer.WaitUntilConnected(
        [&](const std::string& label) { sink.Push(json(label, Level::kCritical, c.category, c.request_id)); }));
    // Must neither be printed nor stop the entries behind it: a printed copy would fail the
    // parsing below in both output forms.
    sink.Push("not an entry");
    for (const Sent& e : sent) sink.Push(json(e.label, e.level, e.category, e.request_id));
    // Passes the filters like the probes and is sent last, so reading stops here without a
    // timeout, and an entry missing by now was really dropped.
    sink.Push(json("End", Level::kCritical, c.category, c.request_id));
    std::vector<std::string> printed;
    for (;;) {
      auto line = viewer.NextLine(std::chrono::seconds(10));
      ASSERT_TRUE(line.has_value()) << "no End line";
      if (line->find("End") != std::string::npos) break;
      if (HasJson(c.args)) {
        auto entry = vlqz::log::EntryFromJson(*line);
        ASSERT_TRUE(entry.has_value()) << *line;
        printed.push_back(entry->label);
      } else {
        // "time LEVEL [category] req=id label: v"
        auto colon = line->rfind(": v");
        // Searching backwards from the colon finds the space before the label. In "x [API] C: v"
        // the space is at 7 and the colon at 9, so one character from 8 is taken: "C". This works
        // for labels without spaces.
        auto space = line->rfind(' ', colon);
        ASSERT_NE(colon, std::string::npos) << *line;
        printed.push_back(line->substr(space + 1, colon - space - 1));
      }
    }
    // Compares order and repeats as well as the labels themselves.
    EXPECT_EQ(printed, c.printed);
  }
}

TEST(LogViewOptionsTest, AnUnknownLevelIsRefusedAndHelpListsTheFilters) {
  std::string out, err;
  EXPECT_EQ(vlqz::testing::RunProgram("vlqzctl", {"logview", "--port", "1", "--level", "loud"}, {}, &out, &err), 1);
  EXPECT_NE(err.find("invalid level: loud"), std::string::npos) << err;
  // Asserted, since the loop below searches the help text this run leaves in out.
  ASSERT_EQ(vlqz::testing::RunProgram("vlqzctl", {"logview", "--help"}, {}, &out, &err), 0);
  for (const char* option : {"--level L", "--category C", "--request-id ID"})
    EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
}

}  // namespace
