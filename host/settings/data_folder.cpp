/*
 * Works out the data and crash-report folders and creates them on the way. Both start from the
 * environment override when it is set and from the common folder otherwise, and the folders end
 * with a slash so that names can be appended as plain strings. DataFolder alone remembers its last
 * answer, in statics behind a mutex; the crash-report functions compute theirs afresh.
 */
#include "host/settings/data_folder.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

namespace vlqz::settings {

namespace {

constexpr char kCommonAppData[] = "/var/lib/";
constexpr char kIntegrationFolder[] = "Fenwold Systems/Integration/";
constexpr char kDebugLogsFolder[] = "Debug Logs/";

std::filesystem::path WithTrailingSlash(std::filesystem::path p) {
  std::string s = p.string();
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

// Creates `folder` and its parents. Failure is not an error here: the caller
// sees it when it writes into the folder.
std::filesystem::path Created(std::filesystem::path folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

// The override folder from the environment; empty when not set.
std::filesystem::path OverrideFolder() {
  const char* value = std::getenv(kDataDirVariable);
  if (value == nullptr || *value == '\0') return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(value, ec);
  return WithTrailingSlash(ec ? std::filesystem::path(value) : p);
}

}  // namespace

std::filesystem::path CommonAppDataFolder() { return kCommonAppData; }

std::filesystem::path DataFolder() {
  // Every request asks for the folder several times: the answer for an
  // absolute (or no) override is kept, checked with one stat per call.
  const char* value = std::getenv(kDataDirVariable);
  const std::string key = value ? value : "";
  // A relative override depends on the working directory, which can change between calls, so it is
  // resolved each time. An unset and an empty variable share the empty key, as both mean the
  // default folder.
  const bool cacheable = key.empty() || key.front() == '/';
  static std::mutex mu;
  static std::string cached_key;
  static std::filesystem::path cached;
  static bool has_cached = false;
  if (cacheable) {
    std::filesystem::path folder;
    {
      // The lock covers only the copying of the path; the file system is touched outside it. Two
      // threads may both miss and compute the folder, which for one key gives the same answer.
      std::lock_guard lock(mu);
      if (has_cached && cached_key == key) folder = cached;
    }
    if (!folder.empty()) {
      std::error_code ec;
      // The kept path may have been deleted since the last call, so it is created again when it is
      // no longer a directory.
      return std::filesystem::is_directory(folder, ec) ? folder : Created(folder);
    }
  }
  std::filesystem::path overridden = OverrideFolder();
  std::filesystem::path folder = Created(
      overridden.empty() ? std::filesystem::path(CommonAppDataFolder().string() + kIntegrationFolder) : overridden);
  if (cacheable) {
    std::lock_guard lock(mu);
    // There is a single entry: a new value of the variable replaces the old one, and the key
    // comparison above keeps a stale folder from being returned.
    cached_key = key;
    cached = folder;
    has_cached = true;
  }
  return folder;
}

std::filesystem::path DataFolderAt(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  return Created(WithTrailingSlash(ec ? dir : p));
}

std::filesystem::path CrashReportFolder() {
  std::filesystem::path overridden = OverrideFolder();
  // Plain concatenation relies on the slash that OverrideFolder adds: "/tmp/x" becomes
  // "/tmp/x/Debug Logs/".
  if (!overridden.empty()) return Created(overridden.string() + kDebugLogsFolder);
  return Created(CommonAppDataFolder().string() + kIntegrationFolder + kDebugLogsFolder);
}

std::string CrashReportFileName(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  // The stamp is 14 digits for a four-digit year and goes down to whole seconds, so times within
  // the same second give the same name.
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return std::string(stamp) + "-Debug-report.txt";
}

std::filesystem::path CrashReportPath(std::chrono::system_clock::time_point when) {
  return CrashReportFolder() / CrashReportFileName(when);
}

}  // namespace vlqz::settings
