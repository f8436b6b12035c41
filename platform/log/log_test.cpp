#include "platform/log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <set>

#include "base/error.h"
#include "platform/log/entry_json.h"
#include "platform/log/line_listener_for_test.h"
#include "platform/log/request_scope.h"

namespace vlqz::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("vlqz_log_test_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override {
    Shutdown();
    std::filesystem::remove_all(folder_);
  }

  // Quiet options: no stderr, no live sink, no file.
  static Options Quiet() {
    Options o;
    o.to_stderr = false;
    o.live = false;
    return o;
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path folder_;
};

TEST(MaskSecretTest, MasksOnlyTheSecretHeaders) {
  struct Case {
    const char* name;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"password", "hunter2", "***"},
      {"Password", "hunter2", "***"},
      {"PASSWORD", "", "***"},
      {"apikey", "{GUID}", "***"},
      {"ApiKey", "{GUID}", "***"},
      {"APIKEY", "k", "***"},
      {"Authorization", "Basic YWRtaW46aHVudGVyMg==", "***"},
      {"authorization", "Bearer abc", "***"},
      {"Proxy-Authorization", "Basic eDp5", "***"},
      {"username", "admin", "admin"},
      {"alias", "QZ", "QZ"},
      {"passwords", "x", "x"},
      {"api_key", "x", "x"},
      {"", "x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecret(c.name, c.value), c.expected) << c.name;
}

TEST(ClipTest, LongValuesAreCutToWholeCharactersWithTheirFullLength) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string value;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd\xE2\x80\xA6 (5 bytes)"},
      // A character that would be split is left out whole.
      {"ab" + euro + "z", 4, "ab\xE2\x80\xA6 (6 bytes)"},
      {"ab" + euro + "z", 5, "ab" + euro + "\xE2\x80\xA6 (6 bytes)"},
      {std::string(kMaxValueBytes, 'x'), kMaxValueBytes, std::string(kMaxValueBytes, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(Clip(c.value, c.max), c.expected) << c.value;
  EXPECT_EQ(Clip(std::string(kMaxValueBytes + 1, 'y')), std::string(kMaxValueBytes, 'y') + "\xE2\x80\xA6 (4097 bytes)");
}

TEST_F(LogTest, EveryLoggedTextIsClipped) {
  Options o = Quiet();
  o.file_folder = folder_ / "Logs";
  Configure(o);
  std::vector<Entry> seen;
  int id = AddObserver([&seen](const Entry& e) { seen.push_back(e); });
  const std::string body(16 * 1024 * 1024, 'b');
  Send("Post Data", body);
  Send(body, "");  // some callers log request text as the label
  RemoveObserver(id);
  Flush();
  const std::string clipped = std::string(kMaxValueBytes, 'b') + "\xE2\x80\xA6 (16777216 bytes)";
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].value, clipped);
  EXPECT_EQ(seen[1].label, clipped);
  EXPECT_LT(std::filesystem::file_size(folder_ / "Logs" / o.file_name), 3 * kMaxValueBytes);
}

TEST(FormatEntryTest, MarksWarningsAndErrors) {
  struct Case {
    Level level;
    const char* expected;
  };
  const Case cases[] = {
      {Level::kInfo, "2024-05-01T13:45:10.123 [WebHooks] Tick: 3"},
      {Level::kWarning, "2024-05-01T13:45:10.123 WARNING [WebHooks] Tick: 3"},
      {Level::kError, "2024-05-01T13:45:10.123 ERROR [WebHooks] Tick: 3"},
      {Level::kTrace, "2024-05-01T13:45:10.123 TRACE [WebHooks] Tick: 3"},
      {Level::kDebug, "2024-05-01T13:45:10.123 DEBUG [WebHooks] Tick: 3"},
      {Level::kCritical, "2024-05-01T13:45:10.123 CRITICAL [WebHooks] Tick: 3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatEntry({"2024-05-01T13:45:10.123", 7, "WebHooks", "Tick", "3", c.level}), c.expected);
  EXPECT_EQ(
      FormatEntry({"2024-05-01T13:45:10.123", 7, "API", "Processing path", "/x", Level::kDebug, "00ff00ff00ff00ff"}),
      "2024-05-01T13:45:10.123 DEBUG [API] req=00ff00ff00ff00ff Processing path: /x");
}

TEST(LevelNameTest, NamesReadBackInAnyCaseAndWarnIsWarning) {
  struct Case {
    const char* name;
    std::optional<Level> level;
  };
  const Case cases[] = {
      {"trace", Level::kTrace}, {"debug", Level::kDebug},       {"info", Level::kInfo},
      {"INFO", Level::kInfo},   {"warn", Level::kWarning},      {"Warning", Level::kWarning},
      {"error", Level::kError}, {"critical", Level::kCritical}, {"off", Level::kOff},
      {"", std::nullopt},       {"verbose", std::nullopt},      {"info ", std::nullopt},
      {"err", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelFromName(c.name), c.level) << c.name;
  for (Level level :
       {Level::kTrace, Level::kDebug, Level::kInfo, Level::kWarning, Level::kError, Level::kCritical, Level::kOff})
    EXPECT_EQ(LevelFromName(LevelName(level)), level) << LevelName(level);
}

TEST(MaskSecretQueryTest, MasksTheValuesOfSecretQueryFieldsOnly) {
  struct Case {
    const char* target;
    const char* expected;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/api_v1/GetQBEresults", "/api_v1/GetQBEresults"},
      {"/x?", "/x?"},
      {"/x?qbe_id=50&ItemRef=1", "/x?qbe_id=50&ItemRef=1"},
      {"/x?apikey={6F9619FF-8B86}&qbe_id=5", "/x?apikey=***&qbe_id=5"},
      {"/x?qbe_id=5&PASSWORD=hunter2", "/x?qbe_id=5&PASSWORD=***"},
      {"/x?api%6Bey=k1&pass%77ord=p", "/x?api%6Bey=***&pass%77ord=***"},  // encoded names
      {"/x?authorization=Basic%20abc&&password=", "/x?authorization=***&&password=***"},
      {"/x?password", "/x?password"},  // a name without a value has nothing to hide
      {"/x?passwords=x&apikey2=y", "/x?passwords=x&apikey2=y"},
      {"/x?a=1&", "/x?a=1&"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecretQuery(c.target), c.expected) << c.target;
}

TEST(RequestScopeTest, EntriesCarryTheIdOfTheInnermostScopeOnTheirThread) {
  std::vector<Entry> seen;
  int id = AddObserver([&seen](const Entry& e) { seen.push_back(e); });
  Send("Before", "");
  {
    RequestScope outer("aaaaaaaaaaaaaaaa");
    Send("Outer", "");
    {
      RequestScope inner("bbbbbbbbbbbbbbbb");
      Send("Inner", "");
      std::thread([] { Send("Other thread", ""); }).join();
    }
    Send("Outer again", "");
  }
  Send("After", "");
  RemoveObserver(id);
  const std::pair<const char*, const char*> expected[] = {
      {"Before", ""},       {"Outer", "aaaaaaaaaaaaaaaa"},       {"Inner", "bbbbbbbbbbbbbbbb"},
      {"Other thread", ""}, {"Outer again", "aaaaaaaaaaaaaaaa"}, {"After", ""},
  };
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].label, expected[i].first);
    EXPECT_EQ(seen[i].request_id, expected[i].second) << seen[i].label;
  }
}

TEST(RequestScopeTest, NewIdsAreSixteenHexDigitsAndNeverRepeat) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kPerThread; ++i) ids[static_cast<std::size_t>(t)].push_back(NewRequestId());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (const auto& list : ids)
    for (const auto& id : list) {
      ASSERT_EQ(id.size(), 16u) << id;
      ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      distinct.insert(id);
    }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Not a visible sequence: two ids in a row differ in many digits.
  const std::string a = NewRequestId(), b = NewRequestId();
  int differing = 0;
  for (std::size_t i = 0; i < 16; ++i) differing += a[i] != b[i];
  EXPECT_GE(differing, 6) << a << " " << b;
}

TEST_F(LogTest, ObserversSeeEveryEntryUntilRemoved) {
  Configure(Quiet());
  std::vector<Entry> seen;
  int id = AddObserver([&seen](const Entry& e) { seen.push_back(e); });
  Send("INI Path", "/var/lib/x/");
  Send("Listening Port", std::int64_t{10055});
  Send("WebHooks", "Tick", "ok");
  Warning("Careful", "w");
  Error("Failed", "e");
  RemoveObserver(id);
  Send("After", "removed");

  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].category, "General");
  EXPECT_EQ(seen[0].label, "INI Path");
  EXPECT_EQ(seen[0].value, "/var/lib/x/");
  EXPECT_EQ(seen[0].level, Level::kInfo);
  EXPECT_EQ(seen[0].thread, static_cast<std::uint64_t>(::gettid()));
  EXPECT_EQ(seen[1].value, "10055");
  EXPECT_EQ(seen[2].category, "WebHooks");
  EXPECT_EQ(seen[2].label, "Tick");
  EXPECT_EQ(seen[3].level, Level::kWarning);
  EXPECT_EQ(seen[4].level, Level::kError);
  EXPECT_EQ(seen[0].time.size(), std::string("2024-05-01T13:45:10.123").size());
}

TEST_F(LogTest, FileSinkWritesReadableLinesIntoTheFolder) {
  Options o = Quiet();
  o.file_folder = folder_ / "Logs";  // created when missing
  Configure(o);
  Send("Looking in", "/data/");
  Error("Failed", "disk \"full\"");
  Shutdown();

  std::string text = ReadFile(folder_ / "Logs" / "vlqz-api.log");
  EXPECT_NE(text.find(" [General] Looking in: /data/\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" ERROR [General] Failed: disk \"full\"\n"), std::string::npos) << text;
}

// Redirects stderr to a file for the life of the object.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& path) : saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Ordinary entries are buffered; a service that falls idle after them must
// still get them to the file and to a redirected stderr without any further
// entry, flush or shutdown.
TEST_F(LogTest, BufferedEntriesReachTheFileAndRedirectedStderrWhileIdle) {
  std::filesystem::create_directories(folder_);
  const auto err_path = folder_ / "stderr.txt";
  StderrToFile redirect(err_path);
  Options o = Quiet();
  o.to_stderr = true;  // not a terminal now: the buffered form
  o.file_folder = folder_ / "Logs";
  Configure(o);
  Send("Idle after", "this entry");
  const std::string wanted = " [General] Idle after: this entry\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string file_text, err_text;
  while (std::chrono::steady_clock::now() < deadline) {
    file_text = ReadFile(folder_ / "Logs" / "vlqz-api.log");
    err_text = ReadFile(err_path);
    if (file_text.find(wanted) != std::string::npos && err_text.find(wanted) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Shutdown();
  EXPECT_NE(file_text.find(wanted), std::string::npos) << file_text;
  EXPECT_NE(err_text.find(wanted), std::string::npos) << err_text;
}

TEST_F(LogTest, StderrIsTheJournalOnlyWhenTheServiceManagerNamesItsStream) {
  std::filesystem::create_directories(folder_);
  const auto err_path = folder_ / "stderr.txt";
  StderrToFile redirect(err_path);
  struct stat st {};
  ASSERT_EQ(::stat(err_path.c_str(), &st), 0);
  const std::string same = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  struct Case {
    std::optional<std::string> value;  // nullopt: not set
    bool journal;
  };
  const Case cases[] = {
      {same, true},   {other, false},      {"", false},         {"12", false},
      {"x:y", false}, {same + "9", false}, {same + " ", false}, {std::nullopt, false},
  };
  const char* old = std::getenv("JOURNAL_STREAM");
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value)
      ::setenv("JOURNAL_STREAM", c.value->c_str(), 1);
    else
      ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(StderrIsJournal(), c.journal);
  }
  if (old)
    ::setenv("JOURNAL_STREAM", saved.c_str(), 1);
  else
    ::unsetenv("JOURNAL_STREAM");
}

TEST_F(LogTest, StderrTakesOnlyWhatReachesItsLevelWhileTheFileTakesEverything) {
  std::filesystem::create_directories(folder_);
  const auto err_path = folder_ / "stderr.txt";
  {
    StderrToFile redirect(err_path);
    Options o = Quiet();
    o.to_stderr = true;
    o.stderr_min_level = Level::kWarning;
    o.file_folder = folder_ / "Logs";
    Configure(o);
    Send("Routine", "entry");
    Warning("Unusual", "entry");
    Shutdown();
  }
  const std::string err = ReadFile(err_path);
  const std::string file = ReadFile(folder_ / "Logs" / "vlqz-api.log");
  EXPECT_EQ(err.find("Routine"), std::string::npos) << err;
  EXPECT_NE(err.find(" WARNING [General] Unusual: entry"), std::string::npos) << err;
  EXPECT_NE(file.find(" [General] Routine: entry"), std::string::npos) << file;
  EXPECT_NE(file.find(" WARNING [General] Unusual: entry"), std::string::npos) << file;
}

TEST_F(LogTest, FileSinkRotatesAtItsSizeLimit) {
  Options o = Quiet();
  o.file_folder = folder_;
  o.file_max_bytes = 1024;
  o.file_max_files = 2;
  Configure(o);
  for (int i = 0; i < 100; ++i) Send("Line", std::string(50, 'x'));
  Shutdown();
  EXPECT_TRUE(std::filesystem::exists(folder_ / "vlqz-api.1.log"));
  EXPECT_LE(std::filesystem::file_size(folder_ / "vlqz-api.log"), 1024u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "vlqz-api.3.log"));
}

// Each sink writes from its own least level up; observers see every entry.
TEST_F(LogTest, EachSinkWritesOnlyTheEntriesAtOrAboveItsLevel) {
  const Level all[] = {Level::kTrace, Level::kDebug, Level::kInfo, Level::kWarning, Level::kError, Level::kCritical};
  struct Case {
    Level file;
    Level live;
    Level err;
  };
  const Case cases[] = {
      {Level::kInfo, Level::kInfo, Level::kInfo},       {Level::kDebug, Level::kWarning, Level::kOff},
      {Level::kTrace, Level::kError, Level::kDebug},    {Level::kOff, Level::kTrace, Level::kCritical},
      {Level::kCritical, Level::kOff, Level::kWarning},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("file " + std::string(LevelName(c.file)) + ", live " + std::string(LevelName(c.live)) + ", stderr " +
                 std::string(LevelName(c.err)));
    const auto dir = folder_ / std::to_string(n++);
    std::filesystem::create_directories(dir);
    testing::LineListener viewer;
    int observed = 0;
    {
      StderrToFile redirect(dir / "stderr.txt");
      Options o = Quiet();
      o.file_folder = dir;
      o.file_min_level = c.file;
      o.live = true;
      o.live_port = viewer.port();
      o.live_min_level = c.live;
      o.to_stderr = true;
      o.stderr_min_level = c.err;
      Configure(o);
      for (Level level : all) EXPECT_EQ(Enabled(level), level >= std::min({c.file, c.live, c.err}));
      int id = AddObserver([&observed](const Entry&) { ++observed; });
      for (Level level : all) Write(level, "General", "At", LevelName(level));
      RemoveObserver(id);
      // The live sink connects in its own time: the last entry, critical,
      // is sent to every live level but off; read up to it.
      std::vector<std::string> live;
      if (c.live != Level::kOff)
        while (auto line = viewer.NextLine(std::chrono::seconds(5))) {
          auto entry = EntryFromJson(*line);
          ASSERT_TRUE(entry) << *line;
          live.push_back(entry->value);
          if (entry->level == Level::kCritical) break;
        }
      Shutdown();
      const std::string file = ReadFile(dir / "vlqz-api.log");
      const std::string err = ReadFile(dir / "stderr.txt");
      for (Level level : all) {
        const std::string line = "[General] At: " + std::string(LevelName(level)) + "\n";
        EXPECT_EQ(file.find(line) != std::string::npos, level >= c.file) << LevelName(level) << "\n" << file;
        EXPECT_EQ(err.find(line) != std::string::npos, level >= c.err) << LevelName(level) << "\n" << err;
        EXPECT_EQ(std::count(live.begin(), live.end(), LevelName(level)), level >= c.live ? 1 : 0) << LevelName(level);
      }
    }
    EXPECT_EQ(observed, 6);
  }
}

// The rotating file: at most `file_max_bytes` per file and `file_max_files`
// older files beside the current one (0: the current file alone).
TEST_F(LogTest, FileSinkKeepsTheConfiguredNumberOfRotatedFiles) {
  for (std::size_t keep : {0u, 1u, 3u}) {
    SCOPED_TRACE(keep);
    const auto dir = folder_ / std::to_string(keep);
    Options o = Quiet();
    o.file_folder = dir;
    o.file_max_bytes = 2048;
    o.file_max_files = keep;
    Configure(o);
    for (int i = 0; i < 400; ++i) Send("Line", std::string(60, 'x'));  // ~40 kB: many rotations
    Shutdown();
    std::set<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
      names.insert(f.path().filename().string());
      EXPECT_LE(f.file_size(), 2048u) << f.path();
      EXPECT_GT(f.file_size(), 0u) << f.path();
    }
    std::set<std::string> expected{"vlqz-api.log"};
    for (std::size_t i = 1; i <= keep; ++i) expected.insert("vlqz-api." + std::to_string(i) + ".log");
    EXPECT_EQ(names, expected);
  }
}

TEST_F(LogTest, LogFilesAndTheirFolderAreForTheirOwnerAlone) {
  namespace fs = std::filesystem;
  const fs::path logs = folder_ / "Logs";
  fs::create_directories(logs);
  fs::permissions(logs, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
  std::ofstream(logs / "vlqz-api.log") << "from an older run\n";  // created 0644 by the umask
  fs::permissions(logs / "vlqz-api.log", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  Options o = Quiet();
  o.file_folder = logs;
  o.file_max_bytes = 1024;
  o.file_max_files = 2;
  Configure(o);
  for (int i = 0; i < 60; ++i) Send("Line", std::string(50, 'x'));  // rotates
  Shutdown();
  const fs::perms owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const char* name : {"vlqz-api.log", "vlqz-api.1.log"}) {
    ASSERT_TRUE(fs::exists(logs / name)) << name;
    EXPECT_EQ(fs::status(logs / name).permissions() & fs::perms::all, owner_rw) << name;
  }
}

TEST_F(LogTest, UnopenableFileFailsConfigureButLoggingGoesOn) {
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ / "plain-file") << "x";
  Options o = Quiet();
  o.file_folder = folder_ / "plain-file" / "Logs";
  EXPECT_THROW(Configure(o), vlqz::Error);
  int calls = 0;
  int id = AddObserver([&calls](const Entry&) { ++calls; });
  EXPECT_NO_THROW(Send("Still", "working"));
  RemoveObserver(id);
  EXPECT_EQ(calls, 1);
}

TEST_F(LogTest, LiveSinkDeliversOneJsonObjectPerLineWithTheSixKeys) {
  testing::LineListener viewer;
  Options o = Quiet();
  o.live = true;
  o.live_port = viewer.port();
  Configure(o);
  Send("Looking in", "C:\\data \"quoted\"");
  Warning("Careful", "line1\nline2");

  struct Expected {
    const char* label;
    const char* value;
    const char* level;
  };
  const Expected expected[] = {{"Looking in", "C:\\data \"quoted\"", "info"}, {"Careful", "line1\nline2", "warning"}};
  for (const auto& e : expected) {
    auto line = viewer.NextLine();
    ASSERT_TRUE(line.has_value()) << "no entry reached the viewer";
    rapidjson::Document doc;
    doc.Parse(line->c_str());
    ASSERT_FALSE(doc.HasParseError()) << *line;
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc.MemberCount(), 6u);
    for (const char* key : {"time", "category", "label", "value", "level"})
      ASSERT_TRUE(doc.HasMember(key) && doc[key].IsString()) << key;
    ASSERT_TRUE(doc.HasMember("thread") && doc["thread"].IsUint64());
    EXPECT_EQ(doc["thread"].GetUint64(), static_cast<std::uint64_t>(::gettid()));
    EXPECT_STREQ(doc["category"].GetString(), "General");
    EXPECT_STREQ(doc["label"].GetString(), e.label);
    EXPECT_STREQ(doc["value"].GetString(), e.value);
    EXPECT_STREQ(doc["level"].GetString(), e.level);
  }
}

TEST_F(LogTest, NoViewerListeningNeitherThrowsNorStopsTheOtherSinks) {
  testing::LineListener nobody(/*listen_now=*/false);  // port reserved, connections refused
  Options o = Quiet();
  o.live = true;
  o.live_port = nobody.port();
  o.file_folder = folder_;
  Configure(o);
  for (int i = 0; i < 2000; ++i) EXPECT_NO_THROW(Send("Entry", std::int64_t{i}));
  Shutdown();
  Shutdown();  // twice is fine
  std::string text = ReadFile(folder_ / "vlqz-api.log");
  EXPECT_NE(text.find("Entry: 1999\n"), std::string::npos);
}

TEST_F(LogTest, ConfigureAgainReplacesTheSinks) {
  testing::LineListener first;
  testing::LineListener second;
  Options o = Quiet();
  o.live = true;
  o.live_port = first.port();
  Configure(o);
  Send("To", "first");
  auto a = first.NextLine();
  ASSERT_TRUE(a.has_value());
  EXPECT_NE(a->find("\"value\":\"first\""), std::string::npos);

  o.live_port = second.port();
  Configure(o);
  Send("To", "second");
  auto b = second.NextLine();
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(b->find("\"value\":\"second\""), std::string::npos);
  EXPECT_FALSE(first.NextLine(std::chrono::milliseconds(200)).has_value());
}

TEST_F(LogTest, WritersOnManyThreadsSurviveReconfiguration) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::atomic<int> seen{0};
  std::atomic<int> finished{0};
  int id = AddObserver([&seen](const Entry&) { ++seen; });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&finished] {
      for (int i = 0; i < kPerThread; ++i) Send("Busy", std::int64_t{i});
      ++finished;
    });
  testing::LineListener nobody(false);
  Options o = Quiet();
  o.live = true;
  o.live_port = nobody.port();
  o.file_folder = folder_;
  do {
    Configure(o);
    Shutdown();
  } while (finished < kThreads);
  for (auto& w : writers) w.join();
  RemoveObserver(id);
  EXPECT_EQ(seen.load(), kThreads * kPerThread);
}

}  // namespace
}  // namespace vlqz::log
