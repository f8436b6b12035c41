#include "host/settings/ini_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SimpleIni.h>

#include <cerrno>
#include <climits>

#include "host/settings/atomic_file.h"
#include "host/settings/ini_text.h"

namespace vlqz::settings {

IniWriteError::IniWriteError(const std::filesystem::path& path)
    : Error("Unable to write to " + path.string()) {}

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

ReadResult ReadWholeFile(const std::filesystem::path& path, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  out.clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::kFailed;
    if (n == 0) return ReadResult::kOk;
    out.append(buffer, static_cast<std::size_t>(n));
  }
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

}  // namespace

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
  std::string text;
  if (ReadWholeFile(path_, text) != ReadResult::kOk) return std::nullopt;
  // Multi-key mode keeps every duplicate; GetValue then returns the first one,
  // the one the profile functions (and SetIniValue) use.
  CSimpleIniA ini(/*a_bIsUtf8=*/false, /*a_bMultiKey=*/true, /*a_bMultiLine=*/false);
  if (ini.LoadData(text.data(), text.size()) < 0) return std::nullopt;
  const char* value = ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  return Find(section, key).value_or(std::string(default_value));
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int default_value) const {
  std::optional<std::string> text = Find(section, key);
  if (!text) return default_value;
  return ParseProfileInt(*text).value_or(default_value);
}

void IniFile::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) const {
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
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) const {
  WriteString(section, key, std::to_string(value));
}

}  // namespace vlqz::settings
