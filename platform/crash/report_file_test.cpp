/*
 * Checks how reports are named, numbered, cut, protected and removed, on real files, and how their
 * fields become text. The file tests share a fixture that gives each test its own folder below the
 * temporary directory and deletes it afterwards. The text tests need no folder and call
 * FormatReport directly.
 */
#include "platform/crash/report_file.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/error.h"

namespace vlqz::crash {
namespace {

class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The last folder is left uncreated, so
    // that writing the first report has to create it; setup and teardown remove its parent, which
    // belongs to the test alone.
    folder_ = std::filesystem::temp_directory_path() /
              ("vlqz_report_file_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
              "Debug Logs";
    std::filesystem::remove_all(folder_.parent_path());
  }
  void TearDown() override { std::filesystem::remove_all(folder_.parent_path()); }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path folder_;
};

TEST_F(ReportFileTest, NamesTheFileAfterTheLocalTime) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 7;
  // With -1, mktime finds out whether daylight saving applies. ReportTimeText converts back
  // through the same local time, so the expected name does not depend on the machine's time zone.
  tm.tm_isdst = -1;
  std::time_t when = std::mktime(&tm);
  EXPECT_EQ(ReportTimeText(when), "20240501134507");

  auto path = WriteReportFile(folder_, when, "text\n", 2000000);  // creates the folder
  EXPECT_EQ(path, folder_ / "20240501134507-Debug-report.txt");
  EXPECT_EQ(Read(path), "text\n");
}

TEST_F(ReportFileTest, ReportsOfTheSameSecondGetTheirOwnFiles) {
  std::time_t when = std::time(nullptr);
  std::set<std::filesystem::path> paths;
  for (int i = 0; i < 3; ++i) paths.insert(WriteReportFile(folder_, when, "report " + std::to_string(i), 100));
  ASSERT_EQ(paths.size(), 3u);
  std::string stamp = ReportTimeText(when);
  EXPECT_TRUE(paths.count(folder_ / (stamp + "-Debug-report.txt")));
  EXPECT_TRUE(paths.count(folder_ / (stamp + "-2-Debug-report.txt")));
  EXPECT_TRUE(paths.count(folder_ / (stamp + "-3-Debug-report.txt")));
  EXPECT_EQ(Read(folder_ / (stamp + "-Debug-report.txt")), "report 0");
  EXPECT_EQ(Read(folder_ / (stamp + "-3-Debug-report.txt")), "report 2");
}

TEST_F(ReportFileTest, CutsAtTheSizeLimit) {
  struct Case {
    std::size_t text_size;
    std::size_t limit;
    std::size_t expected_size;
  };
  // The cases are a text that just fits, one byte too many, a large cut, and a limit smaller than
  // the note. For 101 bytes at limit 100, 68 bytes of text and the 32-byte note make exactly 100.
  const Case cases[] = {{100, 100, 100}, {101, 100, 100}, {3000000, 2000000, 2000000}, {10, 5, 5}};
  for (const auto& c : cases) {
    auto path = WriteReportFile(folder_, std::time(nullptr), std::string(c.text_size, 'x'), c.limit);
    std::string body = Read(path);
    EXPECT_EQ(body.size(), c.expected_size) << c.text_size << " / " << c.limit;
    // At limit 5 only the start of the note fits, so its wording is looked for only where the
    // whole note has room.
    if (c.text_size > c.limit && c.limit > 40) {
      EXPECT_NE(body.find("cut at its size limit"), std::string::npos);
    }
    std::filesystem::remove(path);
  }
}

TEST_F(ReportFileTest, UnwritableFolderRaises) {
  std::filesystem::create_directories(folder_.parent_path());
  // A regular file in the middle of the path makes creating the folder fail whatever rights the
  // user has, where a mere permission bit would not stop root.
  std::ofstream(folder_.parent_path() / "file") << "x";
  EXPECT_THROW(WriteReportFile(folder_.parent_path() / "file" / "sub", 0, "x", 10), vlqz::Error);
}

TEST_F(ReportFileTest, FileIsForItsOwnerAlone) {
  auto path = WriteReportFile(folder_, 1714567890, "secret enough", 100);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ReportFileTest, RemovesTheOldestReportsBeyondTheCap) {
  std::filesystem::create_directories(folder_);
  // Two of one second (numbered), older and newer seconds, and files that
  // are not reports.
  for (const char* name :
       {"20240101120000-Debug-report.txt", "20240101120000-2-Debug-report.txt", "20231231235959-Debug-report.txt",
        "20240101120001-Debug-report.txt", "20240101120000-10-Debug-report.txt", "notes.txt", "crash-dump.info"})
    std::ofstream(folder_ / name) << name;
  // The order is 20231231235959, then 20240101120000 with numbers 1, 2 and 10, then
  // 20240101120001. Five reports less three means that the first two go. Sorted as plain text,
  // number 10 would come before the unnumbered file and be lost in its place.
  RemoveOldestReports(folder_, 3);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder_)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"20240101120000-2-Debug-report.txt", "20240101120000-10-Debug-report.txt",
                                         "20240101120001-Debug-report.txt", "notes.txt", "crash-dump.info"}));
  RemoveOldestReports(folder_, 3);  // at the cap: nothing more goes
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 5);
}

TEST(FormatReportTest, QuotedTextsAreCutWithTheirFullLength) {
  ReportContent c;
  c.message = "'" + std::string(16 * 1024 * 1024, 'x') + "' is not a valid integer value";
  c.error_type = "vlqz::Error";
  std::string text = FormatReport(c);
  // The opening quote and 4095 letters make 4096 bytes of message. The ellipsis and the uncut
  // length follow, so a reader can tell how much was left out.
  const std::string expected_message =
      "Message: '" + std::string(4095, 'x') + "\xE2\x80\xA6 (" + std::to_string(c.message.size()) + " bytes)\n";
  EXPECT_NE(text.find(expected_message), std::string::npos);
  EXPECT_LT(text.size(), 8192u);
}

TEST(FormatReportTest, HoldsEveryField) {
  ReportContent c;
  c.message = "Connection lost";
  c.error_type = "vlqz::Error";
  c.time = std::time(nullptr);
  c.thread = 4321;
  c.thread_name = "worker";
  c.process = 99;
  c.build_version = "1.2.3";
  c.run_mode = "service";
  c.stack_trace = " 0# main\n";
  std::string text = FormatReport(c);
  for (const char* line :
       {"Message: Connection lost\n", "Error type: vlqz::Error\n", "Thread: 4321 (worker)\n", "Process: 99\n",
        "Build version: 1.2.3\n", "Run mode: service\n", "Stack trace:\n 0# main\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_TRUE(std::regex_search(text, std::regex("Time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
}

}  // namespace
}  // namespace vlqz::crash
