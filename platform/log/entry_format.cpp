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
  auto ms =
      static_cast<int>((std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000).count());
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The date and time up to the seconds change once a second: each thread
  // keeps the last one it formatted instead of converting every entry.
  thread_local std::time_t cached_second = static_cast<std::time_t>(-1);
  thread_local char cached[48] = {};
  thread_local int cached_length = 0;
  if (t != cached_second || cached_length <= 0) {
    std::tm tm{};
    localtime_r(&t, &tm);
    cached_length = std::snprintf(cached, sizeof cached, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_second = t;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(cached_length) + 4);
  text.append(cached, static_cast<std::size_t>(cached_length));
  text += '.';
  text += static_cast<char>('0' + ms / 100);
  text += static_cast<char>('0' + ms / 10 % 10);
  text += static_cast<char>('0' + ms % 10);
  return text;
}

std::string Clip(std::string_view value, std::size_t max_bytes) {
  if (value.size() <= max_bytes) return std::string(value);
  std::size_t keep = max_bytes;
  // Step back over continuation bytes so that a multi-byte character is
  // either kept whole or left out.
  while (keep > 0 && (static_cast<unsigned char>(value[keep]) & 0xC0) == 0x80) --keep;
  std::string clipped(value.substr(0, keep));
  clipped += "\xE2\x80\xA6 (";  // U+2026, the ellipsis
  clipped += std::to_string(value.size());
  clipped += " bytes)";
  return clipped;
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
