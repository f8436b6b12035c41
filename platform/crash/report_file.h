// A crash report's text and its file.
#ifndef VLQZ_PLATFORM_CRASH_REPORT_FILE_H_
#define VLQZ_PLATFORM_CRASH_REPORT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace vlqz::crash {

struct ReportContent {
  std::string message;
  std::string error_type;  // the exception's type or the signal; may be empty
  std::time_t time = 0;
  std::uint64_t thread = 0;  // OS thread id
  std::string thread_name;
  long process = 0;
  std::string build_version;
  std::string run_mode;
  std::string stack_trace;
};

// The report as text, one "Name: value" line per field, then the trace. The
// message and the error type are cut to log::kMaxValueBytes (log::Clip).
std::string FormatReport(const ReportContent& content);

// `time` as local "yyyymmddhhnnss".
std::string ReportTimeText(std::time_t time);

// Creates folder/"<yyyymmddhhnnss>-Debug-report.txt" (the folder too when
// missing) holding `text`, cut to `max_bytes` with a closing note. When the
// name is taken, "-2", "-3", ... go before "-Debug-report.txt", so reports of
// the same second never overwrite each other. The file is created 0600.
// Throws vlqz::Error.
std::filesystem::path WriteReportFile(const std::filesystem::path& folder, std::time_t time, const std::string& text,
                                      std::size_t max_bytes);

// Removes the oldest report files of `folder` (by the time in their names,
// then their number) until at most `keep` are left. Other files stay.
// Removal failures are ignored: the next report tries again.
void RemoveOldestReports(const std::filesystem::path& folder, std::size_t keep);

}  // namespace vlqz::crash

#endif  // VLQZ_PLATFORM_CRASH_REPORT_FILE_H_
