#include "host/settings/ini_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SimpleIni.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "host/settings/atomic_file.h"
#include "host/settings/ini_text.h"

namespace vlqz::settings {

IniWriteError::IniWriteError(const std::filesystem::path& path) : Error("Unable to write to " + path.string()) {}

IniNameError::IniNameError(std::string_view section, std::string_view key)
    : Error("Invalid settings entry [" + std::string(section) + "] " + std::string(key)) {}

namespace {

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class ReadResult { kOk, kMissing, kFailed };

// Reads `fd` from its current offset to the end into `out`.
bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

ReadResult ReadWholeFile(const std::filesystem::path& path, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  return ReadAll(fd.get(), out) ? ReadResult::kOk : ReadResult::kFailed;
}

// Holds an exclusive lock on "<path>.lock" for its lifetime. flock locks
// belong to the open file description, so two threads of one process exclude
// each other just as two processes do.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& path)
      : fd_(::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_.get() < 0) return;
    int rc;
    do rc = ::flock(fd_.get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    locked_ = rc == 0;
  }
  ~WriteLock() {
    if (locked_) ::flock(fd_.get(), LOCK_UN);
  }
  bool locked() const { return locked_; }

 private:
  Fd fd_;
  bool locked_ = false;
};

// What stat() tells about one version of a file. A rename gives a new device
// or inode; an in-place edit changes the size or the times. ctime cannot be
// set from user space, so a file put back with its old mtime still differs.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  static FileStamp Of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// One parsed version of a file; immutable once shared, so readers use it
// without a lock.
struct ParsedFile {
  FileStamp stamp;
  // Multi-key mode keeps every duplicate; GetValue then returns the first
  // one, the one the profile functions (and SetIniValue) use.
  CSimpleIniA ini{/*a_bIsUtf8=*/false, /*a_bMultiKey=*/true, /*a_bMultiLine=*/false};
};

std::atomic<std::uint64_t> cache_hits{0};
std::atomic<std::uint64_t> cache_parses{0};
std::atomic<std::int64_t> settle_ns{100'000'000};

// The process-wide map from path to its last settled parse.
class ReadCache {
 public:
  // The cached parse of `path` if it is of the version `stamp`.
  std::shared_ptr<const ParsedFile> Find(const std::string& path, const FileStamp& stamp) const {
    std::shared_ptr<const ParsedFile> entry;
    {
      std::shared_lock lock(mutex_);
      auto it = entries_.find(path);
      if (it == entries_.end()) return nullptr;
      entry = it->second;
    }
    return entry->stamp == stamp ? entry : nullptr;
  }

  void Store(const std::string& path, std::shared_ptr<const ParsedFile> entry) {
    std::unique_lock lock(mutex_);
    // A process uses a handful of settings files; many distinct paths mean
    // throw-away files (tests), not worth keeping.
    if (entries_.size() >= kMaxEntries && !entries_.contains(path)) entries_.clear();
    entries_[path] = std::move(entry);
  }

  void Drop(const std::string& path) {
    std::unique_lock lock(mutex_);
    entries_.erase(path);
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ParsedFile>> entries_;
};

// Never destroyed: reads may still run while static objects are torn down.
ReadCache& Cache() {
  static ReadCache* cache = new ReadCache;
  return *cache;
}

// Reads and parses `path`, and caches the parse when the file held still
// while it was read and has not changed within the settle time. Null when
// the file is missing, unreadable or not parsable.
std::shared_ptr<const ParsedFile> ParseFile(const std::filesystem::path& path, const std::string& key) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat before {};
  if (fd.get() < 0 || ::fstat(fd.get(), &before) != 0) {
    Cache().Drop(key);
    return nullptr;
  }
  std::string text;
  if (!ReadAll(fd.get(), text)) return nullptr;
  auto parsed = std::make_shared<ParsedFile>();
  if (parsed->ini.LoadData(text.data(), text.size()) < 0) return nullptr;
  cache_parses.fetch_add(1, std::memory_order_relaxed);
  parsed->stamp = FileStamp::Of(before);
  struct stat after {};
  // A file edited in place while it was read, or one whose times are too
  // recent to tell the next same-size edit from this version, is parsed
  // afresh by every read until it settles.
  bool cacheable = S_ISREG(before.st_mode) && ::fstat(fd.get(), &after) == 0 && FileStamp::Of(after) == parsed->stamp &&
                   Nanoseconds(before.st_ctim) + settle_ns.load(std::memory_order_relaxed) < Nanoseconds(now);
  if (cacheable)
    Cache().Store(key, parsed);
  else
    Cache().Drop(key);
  return parsed;
}

// The current parse of `path`: from the cache when stat() shows the cached
// version is still the one on disk.
std::shared_ptr<const ParsedFile> CurrentParse(const std::filesystem::path& path) {
  const std::string& key = path.native();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return nullptr;
  } else if (S_ISREG(st.st_mode)) {
    if (auto hit = Cache().Find(key, FileStamp::Of(st))) {
      cache_hits.fetch_add(1, std::memory_order_relaxed);
      return hit;
    }
  }
  return ParseFile(path, key);
}

}  // namespace

IniReadCacheStats GetIniReadCacheStats() {
  return {cache_hits.load(std::memory_order_relaxed), cache_parses.load(std::memory_order_relaxed)};
}

void SetIniReadCacheSettleTime(std::chrono::nanoseconds settle) {
  settle_ns.store(settle.count(), std::memory_order_relaxed);
}

std::chrono::nanoseconds IniReadCacheSettleTime() {
  return std::chrono::nanoseconds(settle_ns.load(std::memory_order_relaxed));
}

std::optional<int> ParseProfileInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  std::shared_ptr<const ParsedFile> parsed = CurrentParse(path_);
  if (!parsed) return std::nullopt;
  const char* value = parsed->ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::optional<std::string>> IniFile::FindEach(std::string_view section,
                                                          std::initializer_list<std::string_view> keys) const {
  std::vector<std::optional<std::string>> values(keys.size());
  std::shared_ptr<const ParsedFile> parsed = CurrentParse(path_);
  if (!parsed) return values;
  const std::string name(section);
  std::size_t i = 0;
  for (std::string_view key : keys) {
    if (const char* value = parsed->ini.GetValue(name.c_str(), std::string(key).c_str(), nullptr)) values[i] = value;
    ++i;
  }
  return values;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view default_value) const {
  return Find(section, key).value_or(std::string(default_value));
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  std::shared_ptr<const ParsedFile> parsed = CurrentParse(path_);
  if (!parsed) return entries;
  const std::string name(section);
  CSimpleIniA::TNamesDepend keys;
  parsed->ini.GetAllKeys(name.c_str(), keys);
  keys.sort(CSimpleIniA::Entry::LoadOrder());
  for (const auto& key : keys) {
    const char* value = parsed->ini.GetValue(name.c_str(), key.pItem, "");
    entries.emplace_back(key.pItem, value ? value : "");
  }
  return entries;
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int default_value) const {
  std::optional<std::string> text = Find(section, key);
  if (!text) return default_value;
  return ParseProfileInt(*text).value_or(default_value);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (!IsWritableEntry(section, key, value)) throw IniNameError(section, key);
  WriteLock lock(path_);
  if (!lock.locked()) throw IniWriteError(path_);
  std::string text;
  ReadResult read = ReadWholeFile(path_, text);
  // Replacing a file that exists but cannot be read would lose its content.
  if (read == ReadResult::kFailed) throw IniWriteError(path_);
  std::string updated = SetIniValue(text, section, key, value);
  if (read == ReadResult::kOk && updated == text) return;
  if (!ReplaceFileAtomically(path_, updated)) throw IniWriteError(path_);
  // The new file has a new inode, so the old entry would never match again;
  // free it now. The new version is cached once it has settled.
  Cache().Drop(path_.native());
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

}  // namespace vlqz::settings
