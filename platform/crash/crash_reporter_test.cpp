/*
 * Exercises crash reporting from the outside: tests cause an error or a fatal signal, then read
 * the files that appear in a temporary folder. The fixture installs the reporter on a fresh folder
 * before each of its tests and removes it afterwards, so reporter state, which is process-wide,
 * does not leak from one test to the next. Errors are reported in this process, while crashes
 * happen in a forked child that inherits the installed handlers and writes to the same folder. A
 * second Install() in the parent then plays the restarted service that turns the raw dump into a
 * report. The helpers with C linkage exist to put a known function name into the traces.
 */
#include "platform/crash/crash_reporter.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"
#include "platform/crash/fatal_signal.h"
#include "platform/crash/report_file.h"
#include "platform/log/log.h"

// Functions with names the reports' stack traces must show (C names, so
// that the traces show them as they are).
extern "C" __attribute__((noinline)) void VlqzReportFromHereInto(const std::exception& e, std::filesystem::path* path) {
  *path = vlqz::crash::Report(e);
  asm volatile("");  // keep the frame
}

// Returns the path that the C-linkage function can pass on only through a pointer without compiler
// warnings about C++ return types. Every caller shares one failure site per error type, because
// Report() is called from the single line above.
std::filesystem::path VlqzReportFromHere(const std::exception& e) {
  std::filesystem::path path;
  VlqzReportFromHereInto(e, &path);
  return path;
}

// Run in forked children to die of a chosen signal. Its address also serves the relocation test as
// a known function to look up.
extern "C" __attribute__((noinline)) void VlqzCrashHere(int signal) {
  ::raise(signal);
  // As above, a statement after the call keeps it from becoming a tail jump, which would drop this
  // function from the trace.
  asm volatile("");
}

#pragma GCC diagnostic push
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wexceptions"
#else
#pragma GCC diagnostic ignored "-Wterminate"
#endif
extern "C" __attribute__((noinline)) void VlqzThrowThroughNoexcept() noexcept {
  throw std::runtime_error("escaped into terminate");
}
#pragma GCC diagnostic pop

namespace vlqz::crash {
namespace {

// Gives each test an installed reporter and a folder of its own, and undoes both afterwards.
class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes running side by side apart. The reports go one
    // level deeper, so cleaning up means removing the parent.
    folder_ = std::filesystem::temp_directory_path() /
              ("vlqz_crash_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
              "Debug Logs";
    // Clears what an earlier process with the same id may have left, since the tests count files.
    std::filesystem::remove_all(folder_.parent_path());
    Install(OptionsFor(RunMode::kService, folder_));
  }
  void TearDown() override {
    // The hooks capture locals of the test body, which are gone by now, so they must be removed
    // before anything else can report an error.
    for (int id : hooks_) RemoveErrorHook(id);
    Uninstall();
    std::filesystem::remove_all(folder_.parent_path());
  }

  // Registers a hook that TearDown() removes, so a test that stops early at a failed ASSERT leaves
  // none behind.
  int Hook(ErrorHook hook) {
    hooks_.push_back(AddErrorHook(std::move(hook)));
    return hooks_.back();
  }

  // The order is whatever the directory yields, so tests compare counts or sets. Throws if the
  // folder does not exist, which is why it relies on an earlier Install().
  std::vector<std::filesystem::path> Reports() const {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(folder_))
      if (e.path().filename().string().ends_with("-Debug-report.txt")) found.push_back(e.path());
    return found;
  }

  // An unreadable file gives an empty string, which then fails the caller's search for text.
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs `body` in a forked child with core dumps off; returns its wait status.
  template <typename Body>
  static int InChild(Body body) {
    // The child starts with copies of the signal and terminate handlers that SetUp() installed.
    pid_t pid = ::fork();
    if (pid == 0) {
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      // If the body returns after all, _exit(0) ends the child without running the test
      // framework's own cleanup, and the parent's WIFSIGNALED check fails.
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  std::filesystem::path folder_;
  std::vector<int> hooks_;
};

TEST_F(CrashReporterTest, ReportFileHoldsMessageTimeThreadVersionAndTrace) {
  auto path = VlqzReportFromHere(vlqz::Error("Database connection lost"));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.parent_path(), folder_);
  // Fourteen digits are yyyymmddhhnnss: 4 for the year and 2 for each of the other five parts.
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("\\d{14}-Debug-report\\.txt"))) << path.filename();

  std::string text = Read(path);
  EXPECT_NE(text.find("Message: Database connection lost\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error type: vlqz::Error\n"), std::string::npos);
  EXPECT_NE(text.find("Thread: " + std::to_string(::gettid())), std::string::npos);
  EXPECT_NE(text.find(std::string("Build version: ") + VLQZ_VERSION + "\n"), std::string::npos);
  EXPECT_NE(text.find("Run mode: service\n"), std::string::npos);
  EXPECT_NE(text.find("VlqzReportFromHereInto"), std::string::npos) << "no usable stack trace:\n" << text;
}

TEST_F(CrashReporterTest, MessageReportsCarryTheMessage) {
  auto path = Report("plain message");
  ASSERT_FALSE(path.empty());
  EXPECT_NE(Read(path).find("Message: plain message\n"), std::string::npos);
}

TEST_F(CrashReporterTest, HooksRunBeforeTheFileAndMayHandleTheError) {
  struct Case {
    bool first_handles;
    bool expect_file;
  };
  // Both rounds call Report() from the same line with the same type, so they share a failure site.
  // A further round expecting a file would run into the default 60-second limit.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    std::vector<std::string> calls;
    int a = AddErrorHook([&](const std::exception& e, bool& handled) {
      calls.push_back(std::string("a:") + e.what() + (handled ? ":handled" : ""));
      EXPECT_TRUE(Reports().empty()) << "the hook must run before the file is written";
      if (c.first_handles) handled = true;
    });
    int b = AddErrorHook([&](const std::exception& e, bool& handled) {
      calls.push_back(std::string("b:") + e.what() + (handled ? ":handled" : ""));
    });
    auto path = Report(std::runtime_error("lost"));
    RemoveErrorHook(a);
    RemoveErrorHook(b);

    EXPECT_EQ(!path.empty(), c.expect_file);
    EXPECT_EQ(Reports().size(), c.expect_file ? 1u : 0u);
    // The second hook runs even when the first has handled the error, and it sees the flag already
    // set.
    std::vector<std::string> expected{"a:lost", c.first_handles ? "b:lost:handled" : "b:lost"};
    EXPECT_EQ(calls, expected);
    // The first round's file has to go, or the check inside the hook would fail in the second
    // round.
    for (const auto& p : Reports()) std::filesystem::remove(p);
  }
}

TEST_F(CrashReporterTest, RemovedAndThrowingHooksDoNotStopTheReport) {
  int calls = 0;
  int removed = AddErrorHook([&](const std::exception&, bool& handled) {
    ++calls;
    handled = true;
  });
  RemoveErrorHook(removed);
  // An exception from a hook must neither reach the caller of Report() nor count as handling the
  // error.
  Hook([](const std::exception&, bool&) { throw std::runtime_error("hook failed"); });
  EXPECT_FALSE(Report("after hooks").empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(CrashReporterTest, TwoReportsInOneSecondKeepBothFiles) {
  auto first = Report("one");
  // A different line is a different failure site, so the limit does not hold this one back. The
  // names carry whole seconds, so they would normally collide.
  auto second = Report("two");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_NE(Read(first).find("Message: one"), std::string::npos);
  EXPECT_NE(Read(second).find("Message: two"), std::string::npos);
}

TEST_F(CrashReporterTest, NothingIsWrittenWhenUninstalledButHooksStillRun) {
  // TearDown() calls Uninstall() once more, so a repeated call has to be harmless.
  Uninstall();
  bool ran = false;
  Hook([&ran](const std::exception&, bool&) { ran = true; });
  EXPECT_TRUE(Report("not installed").empty());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CrashReporterTest, OneSiteWritesOneReportPerIntervalButHooksSeeEveryError) {
  Options options = OptionsFor(RunMode::kService, folder_);
  // Long enough for the three reports of one site to fall inside it even in
  // a sanitizer build, where writing a report takes a good part of a second.
  options.same_site_interval = std::chrono::milliseconds(3000);
  Install(options);
  int hook_calls = 0;
  Hook([&](const std::exception&, bool&) { ++hook_calls; });
  // Wrapping the call in a lambda keeps file, line and function the same however often it is used.
  auto from_one_site = [](const std::string& message) { return Report(vlqz::Error(message)); };

  // Messages differ (they quote request values) but the site is the same.
  EXPECT_FALSE(from_one_site("'a' is not a valid integer value").empty());
  EXPECT_TRUE(from_one_site("'b' is not a valid integer value").empty());
  EXPECT_TRUE(from_one_site("'c' is not a valid integer value").empty());
  // Another type at the same place, and another place, are sites of their own.
  EXPECT_FALSE(Report(std::runtime_error("other type")).empty());
  EXPECT_FALSE(Report("other place").empty());
  // Three calls through the lambda plus two others: errors that wrote no file still reached the
  // hook.
  EXPECT_EQ(hook_calls, 5);
  EXPECT_EQ(Reports().size(), 3u);

  std::vector<std::string> held_back;
  int observer = log::AddObserver([&](const log::Entry& e) {
    if (e.label == "Crash reports held back") held_back.push_back(e.value);
  });
  // Outlasts the 3000 ms interval counted from the report about 'a'.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  EXPECT_FALSE(from_one_site("'d' is not a valid integer value").empty());
  log::RemoveObserver(observer);
  EXPECT_EQ(Reports().size(), 4u);
  ASSERT_EQ(held_back.size(), 1u);
  // The count covers 'b' and 'c'. The error about 'd' is written itself, so it is not part of it.
  EXPECT_EQ(held_back[0].rfind("2 from ", 0), 0u) << held_back[0];
}

TEST_F(CrashReporterTest, FolderKeepsTheNewestReportsUpToTheCap) {
  Options options = OptionsFor(RunMode::kService, folder_);
  // All five reports come from one line, so any interval longer than the loop would hold back the
  // later ones.
  options.same_site_interval = std::chrono::milliseconds(0);
  options.max_reports = 3;
  Install(options);
  // The loop often finishes within a second or two, so the oldest file must be found even among
  // names with the same time.
  for (int i = 1; i <= 5; ++i) ASSERT_FALSE(Report("report " + std::to_string(i)).empty());
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  // A set, because the directory gives the files in no particular order.
  std::set<std::string> messages;
  for (const auto& r : reports) {
    std::string text = Read(r);
    messages.insert(
        text.substr(text.find("Message: "), text.find('\n', text.find("Message: ")) - text.find("Message: ")));
  }
  EXPECT_EQ(messages, (std::set<std::string>{"Message: report 3", "Message: report 4", "Message: report 5"}));
  // The folder and the files are the service user's alone.
  EXPECT_EQ(std::filesystem::status(folder_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// This process's resident set (bytes) and number of memory maps.
struct Footprint {
  std::size_t rss = 0;
  std::size_t maps = 0;
};
// Reads the kernel's current figures, so the caller compares a measurement before with one after
// the work.
Footprint Measure() {
  Footprint f;
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  // The first field is the total size and the second the resident pages, so reading twice into one
  // variable keeps the second. With 4096-byte pages, 2500 resident pages make 10240000 bytes.
  statm >> pages >> pages;
  f.rss = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) ++f.maps;
  return f;
}

TEST_F(CrashReporterTest, ThreadsThatReportOnceLeaveNoMemoryBehind) {
  // Every short-lived thread writes one report (the per-site limit is off
  // here); symbolizing the trace must not leave per-thread state behind.
  Options options = OptionsFor(RunMode::kService, folder_);
  options.same_site_interval = std::chrono::milliseconds(0);
  // Well above the 25 reports written here, so no file is pruned and the count below stays exact.
  options.max_reports = 1000;
  Install(options);
  auto report_in_a_thread = [] {
    // Joined at once, so threads run one after another and their stacks are released before the
    // second measurement. A failed ASSERT leaves just this inner lambda.
    std::thread([] { ASSERT_FALSE(VlqzReportFromHere(vlqz::Error("from a short-lived thread")).empty()); }).join();
  };
  report_in_a_thread();  // the process-wide, one-time setup happens here
  const Footprint before = Measure();
  constexpr int kThreads = 24;
  for (int i = 0; i < kThreads; ++i) report_in_a_thread();
  const Footprint after = Measure();
  // The 24 measured threads plus the one that did the setup.
  EXPECT_EQ(Reports().size(), kThreads + 1u);
  // A per-thread copy of the debug information costs megabytes and dozens
  // of maps per thread; a fixed margin covers the allocator's own growth.
  EXPECT_LT(after.rss, before.rss + 16 * 1024 * 1024) << before.rss << " -> " << after.rss;
  // The limit is below the thread count: a single separate map left by each thread would add 24
  // and fail.
  EXPECT_LT(after.maps, before.maps + 16) << before.maps << " -> " << after.maps;
}

// Needs no fixture, as it just compares option values and installs nothing.
TEST(CrashOptionsTest, RunModesSetTheTableOfOptions) {
  Options service = OptionsFor(RunMode::kService, "/x");
  Options interactive = OptionsFor(RunMode::kInteractive, "/x");
  for (const Options* o : {&service, &interactive}) {
    EXPECT_FALSE(o->send_automatically);
    EXPECT_TRUE(o->save_automatically);
    EXPECT_EQ(o->max_report_bytes, 2000000u);
    EXPECT_EQ(o->folder, "/x");
  }
  EXPECT_TRUE(service.continue_automatically);
  EXPECT_TRUE(service.restart_automatically);
  EXPECT_EQ(service.restart_min_uptime_seconds, 1800);
  EXPECT_FALSE(service.show_report);
  EXPECT_FALSE(service.copy_to_clipboard);
  EXPECT_EQ(service.screenshot, Screenshot::kNone);
  EXPECT_FALSE(interactive.continue_automatically);
  EXPECT_FALSE(interactive.restart_automatically);
  EXPECT_TRUE(interactive.show_report);
  EXPECT_TRUE(interactive.copy_to_clipboard);
  EXPECT_EQ(interactive.screenshot, Screenshot::kOwnWindows);
  EXPECT_FALSE(interactive.mail_by_smtp_client);
}

TEST_F(CrashReporterTest, FatalSignalInAChildLeavesAReportForTheNextStart) {
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case c : {Case{SIGSEGV, "SIGSEGV"}, Case{SIGABRT, "SIGABRT"}, Case{SIGBUS, "SIGBUS"},
                       Case{SIGFPE, "SIGFPE"}, Case{SIGILL, "SIGILL"}}) {
    SCOPED_TRACE(c.name);
    int status = InChild([&] { VlqzCrashHere(c.signal); });
    // The child died of the signal itself, as a supervisor expects.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);
    // The handler leaves raw data, because formatting a report needs calls that are not allowed in
    // a signal handler.
    EXPECT_TRUE(std::filesystem::exists(folder_ / kDumpInfoName));
    EXPECT_TRUE(Reports().empty());

    Install(OptionsFor(RunMode::kService, folder_));  // the "restart"
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    std::string text = Read(reports[0]);
    EXPECT_NE(text.find(std::string("Message: Fatal signal ") + c.name), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Build version: ") + VLQZ_VERSION), std::string::npos);
    EXPECT_NE(text.find("VlqzCrashHere"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(folder_ / kDumpInfoName));
    EXPECT_FALSE(std::filesystem::exists(folder_ / kDumpFramesName));
    // The next signal's round starts by expecting no report.
    std::filesystem::remove(reports[0]);
  }
}

TEST_F(CrashReporterTest, UncaughtExceptionIsReportedByTheTerminateHandler) {
  int status = InChild([] { VlqzThrowThroughNoexcept(); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  // The child has already written the finished report into the shared folder, so no second
  // Install() is needed here.
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  std::string text = Read(reports[0]);
  EXPECT_NE(text.find("Message: escaped into terminate\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error type: std::runtime_error\n"), std::string::npos);
  // The abort after the report leaves no second, raw dump behind.
  EXPECT_FALSE(std::filesystem::exists(folder_ / kDumpInfoName));
}

TEST_F(CrashReporterTest, LeftDumpIsRelocatedToWhereModulesAreLoadedNow) {
  // A dump from a process that had this executable loaded 1 MiB higher.
  constexpr std::uintptr_t kShift = 0x100000;
  // A few bytes past the entry, since a real frame points into a function and not at its start.
  std::uintptr_t function = reinterpret_cast<std::uintptr_t>(&VlqzCrashHere) + 4;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::uintptr_t bias = 0;
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  {
    // This process's load address of the executable, from /proc/self/maps.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      // The executable has one line per mapped segment, and each ends with its path.
      if (!line.ends_with(exe)) continue;
      // A line reads "from-to permissions offset device inode path" in hex without a prefix. For
      // "401000-405000 r-xp 00001000", from is 0x401000, to is 0x405000 and the offset, found
      // after the second space, is 0x1000.
      std::uintptr_t from = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
      std::uintptr_t to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
      std::uintptr_t offset = std::stoull(line.substr(line.find(' ', line.find(' ') + 1) + 1), nullptr, 16);
      // The list is sorted by address, so the first segment gives start and load address, while
      // the last one seen gives the end.
      if (start == 0) {
        start = from;
        bias = from - offset;
      }
      end = to;
    }
  }
  ASSERT_NE(start, 0u);
  ASSERT_TRUE(function >= start && function < end);

  std::ofstream info(folder_ / kDumpInfoName);
  // Written in the same "name value" lines as the signal handler's. Version and mode differ from
  // this build's, to show that the report takes them from the dump.
  info << "signal 11\ntime 1714567890\nthread 77\nprocess 55\naddress 0x0\nthread_name worker\n"
       << "version 9.9.9\nmode service\n"
       << std::hex << "module 0x" << start + kShift << " 0x" << end + kShift << " 0x" << bias + kShift << " " << exe
       << "\n";
  info.close();
  // One frame inside the shifted executable, one address below any module, and the null that ends
  // the list.
  std::uintptr_t frames[] = {function + kShift, 0x10, 0};
  std::ofstream(folder_ / kDumpFramesName, std::ios::binary)
      .write(reinterpret_cast<const char*>(frames), sizeof frames);

  // Called directly and not through Install(), so that the returned path can be checked.
  auto path = ConvertLeftDump(folder_, 2000000);
  ASSERT_FALSE(path.empty());
  // The file is named after the time of the crash, not of the conversion.
  EXPECT_EQ(path.filename().string(), ReportTimeText(1714567890) + "-Debug-report.txt");
  std::string text = Read(path);
  EXPECT_NE(text.find("Message: Fatal signal SIGSEGV at address 0x0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Thread: 77 (worker)\n"), std::string::npos);
  EXPECT_NE(text.find("Build version: 9.9.9\n"), std::string::npos);
  EXPECT_NE(text.find(" 0# VlqzCrashHere"), std::string::npos) << text;
  EXPECT_NE(text.find(" 1# 0x10\n"), std::string::npos) << text;  // outside every module: raw
  EXPECT_TRUE(ConvertLeftDump(folder_, 2000000).empty());         // consumed
}

}  // namespace
}  // namespace vlqz::crash
