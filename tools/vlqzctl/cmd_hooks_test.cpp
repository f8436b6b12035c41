// The built `vlqzctl hooks` listing a data folder's delivery history.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "base/test_folder.h"
#include "host/settings/settings.h"
#include "tests/process.h"
#include "webhooks/history/delivery_history.h"

namespace vlqz {
namespace {

constexpr char kKeyA[] = "{0B5E0000-0000-4000-8000-00000000000A}";
constexpr char kKeyB[] = "{0B5E0000-0000-4000-8000-00000000000B}";
// 2026-01-02T03:04:05Z and a minute later.
constexpr std::int64_t kT0 = 1767323045000;
// The two times lie on either side of 03:05:00, which lets a --since between them separate the
// records.
constexpr std::int64_t kT1 = kT0 + 60000;

// Fills one history file with rows of two aliases, then runs the built program on that folder and
// checks what it prints.
class HooksCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = settings::Settings::InFolder(folder_.path());
    settings.SetServerCount(2);
    settings.SetServer(1, settings::ServerSettings{"127.0.0.1", 16000, "FenwoldQZ", "Demo"});
    settings.SetServer(2, settings::ServerSettings{"127.0.0.1", 16000, "FenwoldQZ", "Second"});
    auto h = webhooks::OpenSqliteHistory(folder_ / webhooks::kHistoryFileName);
    // The attempt number is passed as 0, yet the listing shows 1 and 2 for row 11 and 1 for row
    // 12: the history counts attempts itself, per row.
    h->Record({"Demo", 11, kKeyA, "http://a/hook", 0, kT0, 12, 500, "line one\nline two"});
    h->Record({"Demo", 11, kKeyA, "http://a/hook", 0, kT1, 8, 200, "fine"});
    // Status 0 means no answer came. Nothing later delivers this row or sets it aside, so it is
    // the one pending row.
    h->Record({"Demo", 12, kKeyB, "http://b/hook", 0, kT1, 3, 0, "Connection refused"});
    h->Record({"Second", 40, kKeyA, "http://a/hook", 0, kT1, 4, 200, "ok"});
    h->Delivered("Demo", 11);
    h->Record({"Second", 41, kKeyB, "http://b/hook", 0, kT0, 4, 503, "busy"});
    // Set aside a minute after its only attempt, so a test can tell which of the two times "since"
    // shows.
    h->SetAside("Second", 41, kKeyB, "http://b/hook", "busy", kT1);
  }

  // Runs `vlqzctl hooks <args> --data-dir <folder>`; returns stdout, or stderr on failure.
  std::string Hooks(std::vector<std::string> args, int expect_status = 0) {
    // The subcommand goes first and --data-dir last, so the tests name only the arguments they are
    // about.
    args.insert(args.begin(), "hooks");
    args.push_back("--data-dir");
    args.push_back(folder_.path().string());
    std::string out, err;
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(testing::RunProgram("vlqzctl", args, {}, &out, &err), expect_status) << err;
    return expect_status == 0 ? out : err;
  }

  vlqz::testing::TestFolder folder_;
};

// Compares the whole text output. The line break in the first answer must appear as a backslash
// and an "n", and the numbering must restart for row 12.
TEST_F(HooksCommandTest, HistoryListsEveryAttemptOnOneLineEach) {
  EXPECT_EQ(
      Hooks({"history", "--alias", "Demo"}),
      "time\talias\trow\tkey\turl\tattempt\tstatus\tduration_ms\tanswer\n"
      "2026-01-02T03:04:05.000Z\tDemo\t11\t{0B5E0000-0000-4000-8000-00000000000A}\thttp://a/hook\t1\t500\t12\t"
      "line one\\nline two\n"
      "2026-01-02T03:05:05.000Z\tDemo\t11\t{0B5E0000-0000-4000-8000-00000000000A}\thttp://a/hook\t2\t200\t8\tfine\n"
      "2026-01-02T03:05:05.000Z\tDemo\t12\t{0B5E0000-0000-4000-8000-00000000000B}\thttp://b/hook\t1\t0\t3\t"
      "Connection refused\n");
}

TEST_F(HooksCommandTest, FiltersSelectByKeyTimeAndAlias) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::int64_t> rows;
  };
  // Within an alias the older attempt comes first, hence 41 before 40. The case with kT1 in
  // seconds shows that --since includes its own moment, "second" that aliases match in any case,
  // and 2026-01-03 that an empty result is still an array and a success.
  const Case cases[] = {
      {{"history"}, {11, 11, 12, 41, 40}},  // Server1's, then Server2's
      {{"history", "--key", kKeyB}, {12, 41}},
      {{"history", "--since", "2026-01-02T03:05:00Z"}, {11, 12, 40}},
      {{"history", "--since", std::to_string(kT1 / 1000)}, {11, 12, 40}},
      {{"history", "--alias", "second", "--since", "2026-01-03"}, {}},
      {{"pending"}, {12}},
      {{"failed"}, {41}},
      {{"failed", "--alias", "Demo"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const std::string out = Hooks(args);
    rapidjson::Document doc;
    doc.Parse(out.c_str());
    ASSERT_TRUE(doc.IsArray()) << out;
    std::vector<std::int64_t> rows;
    for (const auto& entry : doc.GetArray()) rows.push_back(entry["row"].GetInt64());
    // Options come in name and value pairs, so args[2] exists whenever args[1] does.
    EXPECT_EQ(rows, c.rows) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] + " " + c.args[2] : "");
  }
}

TEST_F(HooksCommandTest, FailedRowsShowWhenTheyWereSetAsideAndWhy) {
  const std::string out = Hooks({"failed", "--json"});
  rapidjson::Document doc;
  doc.Parse(out.c_str());
  ASSERT_TRUE(doc.IsArray() && doc.Size() == 1) << out;
  EXPECT_STREQ(doc[0]["alias"].GetString(), "Second");
  EXPECT_STREQ(doc[0]["key"].GetString(), kKeyB);
  EXPECT_STREQ(doc[0]["url"].GetString(), "http://b/hook");
  EXPECT_STREQ(doc[0]["since"].GetString(), "2026-01-02T03:05:05.000Z");
  EXPECT_STREQ(doc[0]["last_error"].GetString(), "busy");
}

// Each case must exit with status 1 and contain the given part of the message on stderr.
// "redeliver 12" stops at the listener count, before a database is opened, so the test needs none.
TEST_F(HooksCommandTest, WrongArgumentsFailWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"nonsense"}, "expected pending, failed, history or redeliver"},
      {{"history", "--since", "yesterday"}, "--since needs Unix seconds or YYYY-MM-DD"},
      {{"history", "--alias", "Nowhere"}, "no web hook listener watches alias Nowhere"},
      {{"redeliver"}, "redeliver needs the trigger row's number"},
      {{"redeliver", "12"}, "several listeners are configured: name one with --alias"},
  };
  for (const Case& c : cases) EXPECT_NE(Hooks(c.args, 1).find(c.message), std::string::npos) << c.message;
}

}  // namespace
}  // namespace vlqz
