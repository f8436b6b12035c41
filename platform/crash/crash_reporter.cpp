#include "platform/crash/crash_reporter.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <boost/core/demangle.hpp>

#include "base/error.h"
#include "platform/crash/fatal_signal.h"
#include "platform/crash/report_file.h"
#include "platform/crash/symbolize.h"
#include "platform/log/log.h"

namespace vlqz::crash {

namespace {

using Clock = std::chrono::steady_clock;

// What the per-site limit remembers of one failure site.
struct SiteRecord {
  Clock::time_point last_report;
  std::uint64_t held_back = 0;  // errors without a report since last_report
};

struct State {
  std::mutex mutex;
  Options options;                          // guarded by mutex
  bool installed = false;                   // guarded by mutex
  std::map<int, ErrorHook> hooks;           // guarded by mutex
  int next_hook_id = 1;                     // guarded by mutex
  std::map<std::string, SiteRecord> sites;  // guarded by mutex
  std::terminate_handler previous_terminate = nullptr;
  bool terminate_saved = false;
};

State& GetState() {
  static State* state = new State;  // never destroyed: reports may come during exit
  return *state;
}

// The key of a failure site: the reporting code's place and the error's type.
// Sites are places in the code, so the map stays small.
std::string SiteKey(const char* file, int line, const char* function, const std::string& error_type) {
  std::string key = file ? file : "";
  key += ':';
  key += std::to_string(line);
  key += ' ';
  key += function ? function : "";
  key += ' ';
  key += error_type;
  return key;
}

// True when `key` may write a report now (and records it); false when its
// last report is more recent than the interval (and counts the error).
// `held_back` receives the number of errors held back since its last report.
bool AdmitSite(State& state, const std::string& key, std::chrono::milliseconds interval, std::uint64_t& held_back) {
  held_back = 0;
  if (interval.count() <= 0) return true;
  const Clock::time_point now = Clock::now();
  auto [it, inserted] = state.sites.try_emplace(key);
  SiteRecord& record = it->second;
  if (!inserted && now - record.last_report < interval) {
    ++record.held_back;
    return false;
  }
  held_back = record.held_back;
  record.held_back = 0;
  record.last_report = now;
  return true;
}

std::string ThreadName() {
  char name[64] = "";
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

[[noreturn]] void OnTerminate() {
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    std::exception_ptr current = std::current_exception();
    if (current) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        Report(e);
      } catch (...) {
        Report("Unhandled exception of an unknown type");
      }
    } else {
      Report("std::terminate called without an active exception");
    }
  }
  // The report is written: abort without a second, raw one.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

std::string BuildVersion() {
#ifdef VLQZ_VERSION
  return VLQZ_VERSION;
#else
  return "unknown";
#endif
}

Options OptionsFor(RunMode mode, std::filesystem::path folder) {
  Options o;
  o.folder = std::move(folder);
  o.mode = mode;
  const bool interactive = mode == RunMode::kInteractive;
  o.send_automatically = false;
  o.save_automatically = true;
  o.max_report_bytes = 2000000;
  o.copy_to_clipboard = interactive;
  o.show_please_wait_box = interactive;
  o.continue_automatically = !interactive;
  o.restart_automatically = !interactive;
  o.restart_min_uptime_seconds = 1800;
  o.screenshot = interactive ? Screenshot::kOwnWindows : Screenshot::kNone;
  o.show_report = interactive;
  o.first_filter_message_box_only = interactive;
  o.show_detailed_report_box = interactive;
  o.mail_by_smtp_server = interactive;
  o.mail_by_mail_client = interactive;
  o.mail_by_mail_link = interactive;
  o.mail_by_smtp_client = false;
  o.mail_recipient = interactive ? "support@example.invalid" : "";
  o.attach_report_to_mail = interactive;
  return o;
}

void Install(const Options& options) {
  std::error_code ec;
  if (!options.folder.empty()) {
    std::filesystem::create_directories(options.folder, ec);
    // Reports show messages, paths and traces: for the service's user alone.
    if (!ec) std::filesystem::permissions(options.folder, std::filesystem::perms::owner_all, ec);
  }
  if (!options.folder.empty() && !ec) {
    try {
      ConvertLeftDump(options.folder, options.max_report_bytes);
      if (options.max_reports > 0) RemoveOldestReports(options.folder, options.max_reports);
    } catch (const std::exception& e) {
      log::Error("Crash report", e.what());
    }
  }

  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.options = options;
  state.installed = true;
  state.sites.clear();
  if (!options.folder.empty()) InstallFatalSignalHandlers(options);
  std::terminate_handler previous = std::set_terminate(OnTerminate);
  if (!state.terminate_saved) {
    state.previous_terminate = previous;
    state.terminate_saved = true;
  }
}

void Uninstall() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  UninstallFatalSignalHandlers();
  if (state.terminate_saved) std::set_terminate(state.previous_terminate);
  state.terminate_saved = false;
  state.installed = false;
}

Options CurrentOptions() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  return state.options;
}

int AddErrorHook(ErrorHook hook) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.hooks[state.next_hook_id] = std::move(hook);
  return state.next_hook_id++;
}

void RemoveErrorHook(int id) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.hooks.erase(id);
}

std::filesystem::path Report(const std::exception& error, const char* file, int line, const char* function) {
  try {
    State& state = GetState();
    std::vector<ErrorHook> hooks;
    Options options;
    bool installed;
    {
      std::lock_guard lock(state.mutex);
      for (const auto& [id, hook] : state.hooks) hooks.push_back(hook);
      options = state.options;
      installed = state.installed;
    }
    // Hooks run unlocked, so that they may add or remove hooks. They run for
    // every error, also those the site limit holds back: a hook may act on
    // the error (a listener reconnects), not only on the report.
    bool handled = false;
    for (const auto& hook : hooks) {
      try {
        hook(error, handled);
      } catch (const std::exception& e) {
        log::Error("Error hook failed", e.what());
      } catch (...) {
        log::Error("Error hook failed", "unknown exception");
      }
    }
    if (handled || !installed || !options.save_automatically || options.folder.empty()) return {};

    const std::string error_type = boost::core::demangle(typeid(error).name());
    const std::string key = SiteKey(file, line, function, error_type);
    std::uint64_t held_back = 0;
    {
      std::lock_guard lock(state.mutex);
      if (!AdmitSite(state, key, options.same_site_interval, held_back)) return {};
    }

    ReportContent content;
    content.message = error.what();
    content.error_type = error_type;
    content.time = std::time(nullptr);
    content.thread = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    content.thread_name = ThreadName();
    content.process = static_cast<long>(::getpid());
    content.build_version = options.build_version;
    content.run_mode = options.mode == RunMode::kService ? "service" : "interactive";
    content.stack_trace = CurrentStackText();
    auto path = WriteReportFile(options.folder, content.time, FormatReport(content), options.max_report_bytes);
    log::Error("Crash report", path.string());
    if (held_back > 0) log::Warning("Crash reports held back", std::to_string(held_back) + " from " + key);
    if (options.max_reports > 0) RemoveOldestReports(options.folder, options.max_reports);
    return path;
  } catch (const std::exception& e) {
    log::Error("Crash report", e.what());
  } catch (...) {
  }
  return {};
}

std::filesystem::path Report(std::string_view message, const char* file, int line, const char* function) {
  return Report(vlqz::Error(std::string(message)), file, line, function);
}

}  // namespace vlqz::crash
