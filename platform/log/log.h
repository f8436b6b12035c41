// The logging facade. Every labelled diagnostic entry of the system goes through
// here: a fixed label and a value, under a category ("General" unless given).
//
// Entries go to up to three sinks, set by Configure(), each taking the
// entries at or above its own least level:
//  - the live viewer: TCP 127.0.0.1:3434, one JSON object per line
//    {"time":..,"thread":..,"category":..,"label":..,"value":..,"level":..}
//    plus "request_id" for entries written while a request runs;
//    never blocks the caller, drops entries while no viewer listens and
//    reconnects when one appears;
//  - a size-rotating file in a given folder, owner-only (0600);
//  - stderr (foreground runs).
// Before Configure() entries go to stderr only, from info up.
//
// Levels: trace < debug < info < warning < error < critical. The steps of a
// request and the bodies it carries are debug; one access line per request,
// start-up and listener entries are info.
//
// An entry written on a thread inside a RequestScope (request_scope.h)
// carries that request's id.
//
// Callers must not pass secrets as values: mask them first (MaskSecret).
#ifndef VLQZ_PLATFORM_LOG_LOG_H_
#define VLQZ_PLATFORM_LOG_LOG_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vlqz::log {

// In increasing order. kOff is only a least level: no entry passes it.
enum class Level { kTrace, kDebug, kInfo, kWarning, kError, kCritical, kOff };

struct Entry {
  std::string time;      // local time, ISO 8601 with milliseconds
  std::uint64_t thread;  // OS thread id
  std::string category;
  std::string label;
  std::string value;
  Level level;
  std::string request_id = {};  // empty outside a request
};

struct Options {
  std::filesystem::path file_folder;  // empty: no file sink
  bool to_stderr = true;
  // The least level each sink writes. A service whose stderr is the system
  // journal passes kWarning or above for stderr: one access line per request
  // would flood the journal and run into its rate limit.
  Level stderr_min_level = Level::kInfo;
  Level file_min_level = Level::kInfo;
  Level live_min_level = Level::kInfo;
  bool live = true;  // send to the live viewer
  std::string live_host = "127.0.0.1";
  std::uint16_t live_port = 3434;

  // Rotating file: file_folder/file_name, rotated at file_max_bytes, keeping
  // file_max_files older files beside it.
  std::string file_name = "vlqz-api.log";
  std::size_t file_max_bytes = 10 * 1024 * 1024;
  std::size_t file_max_files = 5;
  // Bytes of entries waiting for the live viewer; when full, the oldest
  // waiting entries are dropped (and counted: once the viewer takes entries
  // again, a warning "Live log entries dropped" says how many it missed).
  std::size_t live_queue_bytes = 8 * 1024 * 1024;
};

// Replaces the sinks. Safe to call again (tests, restart in the window).
// Throws vlqz::Error when the file sink cannot be opened; the other sinks
// are in place by then.
void Configure(const Options& options);
// True when stderr is the system journal's stream (the service manager says
// so in JOURNAL_STREAM, "device:inode" of that stream).
bool StderrIsJournal();

// Flushes and closes every sink, then falls back to stderr only.
// Safe to call more than once.
void Shutdown();
// Pushes buffered file and stderr output out; the live sink sends on its own.
void Flush();

void Write(Level level, std::string_view category, std::string_view label, std::string_view value);

// True when an entry of `level` would go anywhere: a sink takes that level,
// or an observer listens. Callers whose value costs work to build (a body,
// a masked copy) ask first.
bool Enabled(Level level);

inline void Send(std::string_view label, std::string_view value) { Write(Level::kInfo, "General", label, value); }
void Send(std::string_view label, std::int64_t value);
inline void Send(std::string_view category, std::string_view label, std::string_view value) {
  Write(Level::kInfo, category, label, value);
}
inline void Debug(std::string_view label, std::string_view value) { Write(Level::kDebug, "General", label, value); }
void Debug(std::string_view label, std::int64_t value);
inline void Warning(std::string_view label, std::string_view value) { Write(Level::kWarning, "General", label, value); }
inline void Error(std::string_view label, std::string_view value) { Write(Level::kError, "General", label, value); }

// Observers see every entry, whatever the sinks' levels, synchronously, on the writing thread (tests use
// this). They run under a lock: they must be quick and must not write
// entries themselves. Returns an id for RemoveObserver.
using Observer = std::function<void(const Entry&)>;
int AddObserver(Observer observer);
void RemoveObserver(int id);

// The most of a value that an entry, a crash report or anything else meant
// for people keeps: a request may carry megabytes, and one value must not
// wipe the log or fill a report.
inline constexpr std::size_t kMaxValueBytes = 4096;

// `value` when it is at most `max_bytes` long; otherwise its first bytes (cut
// back to a whole UTF-8 character), then "… (<full length> bytes)". Write()
// applies this to every value.
std::string Clip(std::string_view value, std::size_t max_bytes = kMaxValueBytes);

// "***" for the values of secret headers ("password", "apikey",
// "Authorization", "Proxy-Authorization"; any case), the value itself
// otherwise.
std::string MaskSecret(std::string_view name, std::string_view value);

// `target` (a request's path and query) with the value of every secret query
// field (by the names MaskSecret knows, also percent-encoded) replaced by
// "***"; the rest stays as sent.
std::string MaskSecretQuery(std::string_view target);

// "trace", "debug", "info", "warning", "error", "critical", "off".
std::string_view LevelName(Level level);
// The level of a name as LevelName writes it, or "warn"; any letter case.
std::optional<Level> LevelFromName(std::string_view name);

// The readable form of an entry, as the file, stderr and `vlqzctl logview`
// print it: "time [category] label: value", with "TRACE ", "DEBUG ",
// "WARNING ", "ERROR " or "CRITICAL " before the category for those levels,
// and "req=<id> " before the label for an entry of a request. No trailing
// newline.
std::string FormatEntry(const Entry& entry);

// Local time now, ISO 8601 with milliseconds ("2024-05-01T13:45:10.123").
std::string NowText();

}  // namespace vlqz::log

#endif  // VLQZ_PLATFORM_LOG_LOG_H_
