#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/log/log.h"

namespace vlqz::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kInfo: return "info";
    case Level::kWarning: return "warning";
    case Level::kError: return "error";
  }
  return "info";
}

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms.count()));
  return buf;
}

std::string FormatEntry(const Entry& entry) {
  std::string line = entry.time;
  line += ' ';
  if (entry.level == Level::kWarning) line += "WARNING ";
  if (entry.level == Level::kError) line += "ERROR ";
  line += '[';
  line += entry.category;
  line += "] ";
  line += entry.label;
  line += ": ";
  line += entry.value;
  return line;
}

}  // namespace vlqz::log
