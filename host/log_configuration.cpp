/*
 * Turns the log keys of the settings file into log options plus a list of problems. Two helpers
 * read one key each and share a rule: a missing or empty value silently gives the fallback, a
 * wrong one gives the fallback and a note. The notes are returned, not logged, because the log is
 * not configured yet.
 */
#include "host/log_configuration.h"

#include "host/crash_options.h"

namespace vlqz::host {

namespace {

// The level a key names; `fallback` when it is missing or empty, and also
// (with a problem noted) when it names no level.
log::Level ReadLevel(const settings::Settings& settings, const char* key, log::Level fallback,
                     std::vector<std::string>& problems) {
  const std::string text = settings.file().ReadString(kDiagnosticsSection, key, "");
  if (text.empty()) return fallback;
  if (auto level = log::LevelFromName(text)) return *level;
  problems.push_back(std::string(key) + "=" + text + " is not a level; using " + std::string(log::LevelName(fallback)));
  return fallback;
}

int ReadBounded(const settings::Settings& settings, const char* key, int fallback, int least, int most,
                std::vector<std::string>& problems) {
  const std::string text = settings.file().ReadString(kDiagnosticsSection, key, "");
  if (text.empty()) return fallback;
  // Text that is no number yields least - 1, which fails the range check: "big" for a least of 1
  // reads as 0 and is noted.
  const int value = settings.file().ReadInteger(kDiagnosticsSection, key, least - 1);
  if (value >= least && value <= most) return value;
  problems.push_back(std::string(key) + "=" + text + " is not between " + std::to_string(least) + " and " +
                     std::to_string(most) + "; using " + std::to_string(fallback));
  return fallback;
}

}  // namespace

LogConfiguration ReadLogConfiguration(const settings::Settings& settings, log::Options base) {
  LogConfiguration c;
  c.options = std::move(base);
  const log::Level level = ReadLevel(settings, "LogLevel", log::Level::kInfo, c.problems);
  c.options.stderr_min_level = level;
  // The fallback is the level already resolved, so LogLevel=debug with LiveLevel=x gives debug and
  // one note.
  c.options.file_min_level = ReadLevel(settings, "FileLevel", level, c.problems);
  c.options.live_min_level = ReadLevel(settings, "LiveLevel", level, c.problems);
  const int size_mb = ReadBounded(settings, "LogMaxSizeMB", kDefaultLogMaxSizeMB, 1, 1024 * 1024, c.problems);
  // The cast comes first: in a 32-bit int, 2048 MB would already overflow.
  c.options.file_max_bytes = static_cast<std::size_t>(size_mb) * 1024 * 1024;
  c.options.file_max_files =
      static_cast<std::size_t>(ReadBounded(settings, "LogFiles", kDefaultLogFiles, 0, 1000, c.problems));
  return c;
}

}  // namespace vlqz::host
