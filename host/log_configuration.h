// The log's settings, read from the settings file in host/ and handed to
// log::Configure:
//
//   [Diagnostics] LogLevel=info     the least level written: trace, debug,
//                                   info, warn (or warning), error, critical
//                                   or off; any letter case
//                 FileLevel=        the log file's own least level; missing
//                 LiveLevel=        or empty: LogLevel (LiveLevel: the live
//                                   viewer's; stderr follows LogLevel)
//                 LogMaxSizeMB=10   the log file is rotated at this size
//                 LogFiles=5        rotated files kept beside it
//                                   (vlqz-api.1.log ... vlqz-api.5.log)
//
// A level that is not one of these, a size below 1 or a file count below 0
// or above 1000 gives the default, and a note of it in `problems` (the host
// logs them once the log is configured).
#ifndef VLQZ_HOST_LOG_CONFIGURATION_H_
#define VLQZ_HOST_LOG_CONFIGURATION_H_

#include <string>
#include <vector>

#include "host/settings/settings.h"
#include "platform/log/log.h"

namespace vlqz::host {

inline constexpr int kDefaultLogMaxSizeMB = 10;
inline constexpr int kDefaultLogFiles = 5;

struct LogConfiguration {
  log::Options options;
  std::vector<std::string> problems;
};

// `base` (where the sinks go) with the levels and the rotation of `settings`.
LogConfiguration ReadLogConfiguration(const settings::Settings& settings, log::Options base);

}  // namespace vlqz::host

#endif  // VLQZ_HOST_LOG_CONFIGURATION_H_
