// Minimal facade: stderr and observers. The live and file sinks are added in
// live_sink.cpp / file sink work.
#include "platform/log/log.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace vlqz::log {
namespace {
std::mutex g_mutex;
Options g_options;
std::map<int, Observer> g_observers;
int g_next_id = 1;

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
}  // namespace

void Configure(const Options& options) {
  std::lock_guard lock(g_mutex);
  g_options = options;
}
void Shutdown() {}

void Write(Level level, std::string_view category, std::string_view label, std::string_view value) {
  Entry e{NowText(), static_cast<std::uint64_t>(::syscall(SYS_gettid)), std::string(category),
          std::string(label), std::string(value), level};
  std::lock_guard lock(g_mutex);
  if (g_options.to_stderr)
    std::fprintf(stderr, "%s [%s] %s: %s\n", e.time.c_str(), e.category.c_str(), e.label.c_str(), e.value.c_str());
  for (auto& [id, obs] : g_observers) obs(e);
}

void Send(std::string_view label, std::int64_t value) { Send(label, std::to_string(value)); }

int AddObserver(Observer observer) {
  std::lock_guard lock(g_mutex);
  g_observers[g_next_id] = std::move(observer);
  return g_next_id++;
}
void RemoveObserver(int id) {
  std::lock_guard lock(g_mutex);
  g_observers.erase(id);
}

std::string MaskSecret(std::string_view name, std::string_view value) {
  auto ieq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
  };
  if (ieq(name, "password") || ieq(name, "apikey")) return "***";
  return std::string(value);
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kInfo: return "info";
    case Level::kWarning: return "warning";
    case Level::kError: return "error";
  }
  return "info";
}
}  // namespace vlqz::log
