// The process-wide crash reporter.
//
// Report() turns an error into a report file "yyyymmddhhnnss-Debug-report.txt"
// (local time) in the configured folder: message, time, thread, build
// version and the stack trace of the Report() call, at most
// Options::max_report_bytes long, each quoted text cut to
// log::kMaxValueBytes. At most Options::max_reports files are kept (the
// oldest go first) and one failure site writes at most one report per
// Options::same_site_interval. Before
// the file is written every registered error hook runs; a hook that sets
// `handled` stops the report (no file).
//
// Install() also catches fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
// SIGILL): the handler dumps the raw stack frames to files in the folder
// with async-signal-safe calls only, then lets the signal kill the process
// as it would have (so systemd restarts the service). The next Install()
// turns such a left dump into a readable report. Install() also sets a
// std::terminate handler that reports the exception in flight.
#ifndef VLQZ_PLATFORM_CRASH_CRASH_REPORTER_H_
#define VLQZ_PLATFORM_CRASH_CRASH_REPORTER_H_

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vlqz::crash {

enum class RunMode { kInteractive, kService };
enum class Screenshot { kNone, kOwnWindows };

// This build's version (the VLQZ_VERSION it was compiled with).
std::string BuildVersion();

// The reporter's options for a run mode. This reporter acts on `folder`,
// `save_automatically`, `max_report_bytes`, `same_site_interval`,
// `max_reports` and `build_version`; the others
// describe the report dialogs, mailing and restarts of an interactive
// reporter and are kept so that callers state them in one place.
struct Options {
  std::filesystem::path folder;  // report files go here; created when needed
  RunMode mode = RunMode::kService;
  std::string build_version = BuildVersion();

  bool send_automatically = false;
  bool save_automatically = true;
  std::size_t max_report_bytes = 2000000;
  // Reports from one failure site (see Report()) at most once per interval;
  // zero reports every error.
  std::chrono::milliseconds same_site_interval{60000};
  // Report files kept in `folder`; writing one more removes the oldest.
  // Zero keeps every file.
  std::size_t max_reports = 100;
  bool copy_to_clipboard = false;
  bool show_please_wait_box = false;
  bool continue_automatically = true;
  bool restart_automatically = true;
  int restart_min_uptime_seconds = 1800;  // restart only after this long a run
  Screenshot screenshot = Screenshot::kNone;
  bool show_report = false;
  // Errors of the first error filter: a simple message box and no report
  // (true), or a report with nothing shown (false).
  bool first_filter_message_box_only = false;
  bool show_detailed_report_box = false;  // for the other errors
  bool mail_by_smtp_server = false;
  bool mail_by_mail_client = false;
  bool mail_by_mail_link = false;
  bool mail_by_smtp_client = false;
  std::string mail_recipient;
  bool attach_report_to_mail = false;
};

// The options for `mode` with reports saved to `folder`.
Options OptionsFor(RunMode mode, std::filesystem::path folder);

// Sets the options and installs the fatal-signal and terminate handlers.
// Turns a raw dump left by an earlier crash into a report. Callable again
// (new options, same handlers; the per-site limits start afresh). The folder
// is made owner-only (0700) and report files are created 0600.
void Install(const Options& options);
// Restores the signal and terminate handlers found by the first Install().
void Uninstall();
Options CurrentOptions();

// Runs for every reported error before its file is written; set `handled`
// to true to stop the report.
using ErrorHook = std::function<void(const std::exception& error, bool& handled)>;
// Returns an id for RemoveErrorHook.
int AddErrorHook(ErrorHook hook);
void RemoveErrorHook(int id);

// Reports an error. Returns the report file, or an empty path when a hook
// handled it, nothing was installed, saving is off or the site's limit held
// it back. Never throws; the caller carries on.
//
// Failure site: where Report() was called (file, line and function) together
// with the error's type. The error's message is not part of it, since it
// often quotes request values and would make every failure a new site. Once
// a site has written a report, its further errors within
// Options::same_site_interval run the hooks but write no file; the next
// report from the site logs how many were held back.
//
// The place is taken from the call through the compiler's __builtin_FILE,
// __builtin_LINE and __builtin_FUNCTION (std::source_location is not
// available to every compiler this builds with); callers leave them out.
std::filesystem::path Report(const std::exception& error, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE(), const char* function = __builtin_FUNCTION());
// Reports a message as a vlqz::Error carrying it.
std::filesystem::path Report(std::string_view message, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                             const char* function = __builtin_FUNCTION());

}  // namespace vlqz::crash

#endif  // VLQZ_PLATFORM_CRASH_CRASH_REPORTER_H_
