/*
 * Converts log levels to and from their names, writes the local time as text, shortens long values
 * and joins an entry's fields into one readable line. LevelFromName compares against LevelName's
 * output, so a renamed level changes in both directions at once. FormatEntry copies the entry's
 * time and value as they are; it neither reads the clock nor clips. The only state kept between
 * calls is NowText's cache, one per thread, so no lock is needed.
 */
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/log/log.h"

namespace vlqz::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kTrace: return "trace";
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarning: return "warning";
    case Level::kError: return "error";
    case Level::kCritical: return "critical";
    case Level::kOff: return "off";
  }
  // Reached only when the value matches no enumerator, such as a cast integer.
  return "info";
}

std::optional<Level> LevelFromName(std::string_view name) {
  std::string lower;
  // Without the unsigned char cast, a byte above 0x7F could reach tolower as a negative value,
  // which is undefined.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An extra spelling that LevelName never returns, so the loop below would not find it.
  if (lower == "warn") return Level::kWarning;
  for (Level level :
       {Level::kTrace, Level::kDebug, Level::kInfo, Level::kWarning, Level::kError, Level::kCritical, Level::kOff})
    if (lower == LevelName(level)) return level;
  return std::nullopt;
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
  // -1 is itself a valid time_t, so the length check is what forces the first formatting on each
  // thread.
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

// The limit covers only the kept text; the suffix comes on top. With "caf\xC3\xA9" and max_bytes
// 4, value[4] is a continuation byte, so keep drops to 3 and the result is "caf", the ellipsis and
// " (5 bytes)".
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
  switch (entry.level) {
    case Level::kTrace: line += "TRACE "; break;
    case Level::kDebug: line += "DEBUG "; break;
    case Level::kWarning: line += "WARNING "; break;
    case Level::kError: line += "ERROR "; break;
    case Level::kCritical: line += "CRITICAL "; break;
    // Info entries get no level word: the category follows the time directly.
    case Level::kInfo:
    case Level::kOff: break;
  }
  line += '[';
  line += entry.category;
  line += "] ";
  if (!entry.request_id.empty()) {
    line += "req=";
    line += entry.request_id;
    line += ' ';
  }
  line += entry.label;
  line += ": ";
  line += entry.value;
  return line;
}

}  // namespace vlqz::log
