// The crash reporter's options for this run: the run mode's table of options,
// the report folder, and the settings that bound the reports.
//
//   [Diagnostics] MaxReports=100   report files kept in "Debug Logs"; the
//                                  oldest go first. Less than 1 or not a
//                                  number: the default.
#ifndef VLQZ_HOST_CRASH_OPTIONS_H_
#define VLQZ_HOST_CRASH_OPTIONS_H_

#include "host/settings/settings.h"
#include "platform/crash/crash_reporter.h"

namespace vlqz::host {

inline constexpr char kDiagnosticsSection[] = "Diagnostics";
inline constexpr char kMaxReportsKey[] = "MaxReports";
inline constexpr int kDefaultMaxReports = 100;

// The options for `mode` with `settings` read for the limits and the report
// folder of data_folder.h.
crash::Options CrashReportOptions(crash::RunMode mode, const settings::Settings& settings);

}  // namespace vlqz::host

#endif  // VLQZ_HOST_CRASH_OPTIONS_H_
