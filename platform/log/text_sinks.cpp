#include "platform/log/text_sinks.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "base/error.h"

namespace vlqz::log {

namespace {
spdlog::level::level_enum SpdLevel(Level level) {
  switch (level) {
    case Level::kTrace: return spdlog::level::trace;
    case Level::kDebug: return spdlog::level::debug;
    case Level::kInfo: return spdlog::level::info;
    case Level::kWarning: return spdlog::level::warn;
    case Level::kError: return spdlog::level::err;
    case Level::kCritical: return spdlog::level::critical;
    case Level::kOff: return spdlog::level::off;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> MakeLogger(std::vector<spdlog::sink_ptr> sinks) {
  if (sinks.empty()) return nullptr;
  auto logger = std::make_shared<spdlog::logger>("vlqz", sinks.begin(), sinks.end());
  logger->set_pattern("%^%v%$");
  logger->set_level(spdlog::level::trace);
  // Warnings and errors reach the disk at once; the rest is flushed at least
  // once a second by the writer (log.cpp), so a busy service does not pay a
  // write system call per entry.
  logger->flush_on(spdlog::level::warn);
  return logger;
}

// Standard error when it is not a terminal (the service manager's journal, a
// redirected file): lines are gathered and written in blocks, at the latest
// when the logger flushes, instead of one write system call per entry.
class BufferedStderrSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ~BufferedStderrSink() override { WriteOut(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    buffer_.append(line.data(), line.size());
    if (buffer_.size() >= kBlock) WriteOut();
  }
  void flush_() override { WriteOut(); }

 private:
  static constexpr std::size_t kBlock = 16 * 1024;

  void WriteOut() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      ssize_t n = ::write(STDERR_FILENO, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nowhere to write: drop rather than block the service
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }

  std::string buffer_;
};

spdlog::sink_ptr StderrSink() {
  // A terminal shows each line as it comes, coloured by level.
  if (::isatty(STDERR_FILENO))
    return std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
  return std::make_shared<BufferedStderrSink>();
}
}  // namespace

std::shared_ptr<spdlog::logger> MakeTextLogger(const Options& options, std::shared_ptr<spdlog::logger>* without_file) {
  std::vector<spdlog::sink_ptr> sinks;
  if (options.to_stderr && options.stderr_min_level != Level::kOff) {
    auto sink = StderrSink();
    sink->set_level(SpdLevel(options.stderr_min_level));
    sinks.push_back(std::move(sink));
  }
  if (!options.file_folder.empty() && options.file_min_level != Level::kOff) {
    std::filesystem::path file = options.file_folder / options.file_name;
    try {
      std::error_code ignored;
      std::filesystem::create_directories(options.file_folder, ignored);
      // The log shows user names, paths and request text: the folder and
      // every file (also those rotation starts) are for the service's user
      // alone. The file is created 0600 before the sink opens it, so it is
      // never readable by others even for a moment; an older file is fixed.
      std::filesystem::permissions(options.file_folder, std::filesystem::perms::owner_all, ignored);
      spdlog::file_event_handlers owner_only;
      owner_only.before_open = [](const spdlog::filename_t& name) {
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
      };
      owner_only.after_open = [](const spdlog::filename_t&, std::FILE* stream) { ::fchmod(::fileno(stream), 0600); };
      auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), options.file_max_bytes,
                                                                         options.file_max_files, false, owner_only);
      sink->set_level(SpdLevel(options.file_min_level));
      sinks.push_back(std::move(sink));
    } catch (const std::exception& e) {
      *without_file = MakeLogger(sinks);
      throw vlqz::Error("Unable to open the log file " + file.string() + ": " + e.what());
    }
  }
  return MakeLogger(std::move(sinks));
}

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

void WriteText(spdlog::logger& logger, Level level, std::string_view line) {
  logger.log(SpdLevel(level), spdlog::string_view_t(line.data(), line.size()));
}

}  // namespace vlqz::log
