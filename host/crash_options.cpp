#include "host/crash_options.h"

#include "host/settings/data_folder.h"

namespace vlqz::host {

crash::Options CrashReportOptions(crash::RunMode mode, const settings::Settings& settings) {
  crash::Options options = crash::OptionsFor(mode, settings::CrashReportFolder());
  int max_reports = settings.file().ReadInteger(kDiagnosticsSection, kMaxReportsKey, kDefaultMaxReports);
  // No cap at all would let failures fill the disk: a bad value keeps the default.
  options.max_reports = static_cast<std::size_t>(max_reports >= 1 ? max_reports : kDefaultMaxReports);
  return options;
}

}  // namespace vlqz::host
