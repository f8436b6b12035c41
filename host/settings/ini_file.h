// An INI settings file with the semantics of the Windows profile functions:
//
//  - section and key names match ignoring (ASCII) case;
//  - a missing file, section or key, or a file that cannot be read, gives the
//    caller's default;
//  - ReadInteger reads an optional sign and the leading decimal digits, as
//    the Windows profile-int function does: "12abc" reads 12, while a text
//    with no leading digit ("abc", "") or a number outside the 32-bit range
//    gives the default;
//  - a write creates the file, the section or the key as needed and changes
//    no other byte of the file (see ini_text.h);
//  - every single read or write is atomic across threads and processes:
//    writers hold an exclusive lock on "<file>.lock" and replace the file by
//    renaming a fully written temporary file, so a reader sees either the
//    old or the new file, never a mix;
//  - files are created with owner-only permissions (0600): the settings hold
//    a scrambled secret.
//
// Reads go through a process-wide cache of parsed files, keyed by path. Each
// read stat()s the file and uses the cached content only when device, inode,
// size, mtime and ctime (with nanoseconds) are all unchanged; otherwise it
// reads and parses the file again. A write of this process drops the entry;
// a write of another process, or an edit by hand, changes the inode (rename)
// or the size and times (in-place edit), so every read still sees every
// completed write. File times are only as fine as the kernel's clock tick, so
// a file whose ctime is within the settle time of the read is never taken
// from the cache: two same-size edits within one tick could not be told
// apart by stat() alone.
//
// A write that fails raises IniWriteError "Unable to write to <full path>".
// A write whose names or value cannot be stored as one INI line (line
// breaks, '=' in a key, ']' in a section) raises IniNameError.
#ifndef VLQZ_HOST_SETTINGS_INI_FILE_H_
#define VLQZ_HOST_SETTINGS_INI_FILE_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vlqz::settings {

class IniWriteError : public Error {
 public:
  explicit IniWriteError(const std::filesystem::path& path);
};

class IniNameError : public Error {
 public:
  IniNameError(std::string_view section, std::string_view key);
};

// The profile-int reading of `text`: nullopt when it holds no number.
std::optional<int> ParseProfileInt(std::string_view text);

// Counters of the read cache since the process started.
struct IniReadCacheStats {
  std::uint64_t hits = 0;    // reads answered from a cached parse
  std::uint64_t parses = 0;  // reads that read and parsed the file
};
IniReadCacheStats GetIniReadCacheStats();

// How old a file's ctime must be before its parse is cached (default 100 ms,
// several clock ticks). Zero caches even files changed a moment ago; tests
// use it to exercise the cache without waiting.
void SetIniReadCacheSettleTime(std::chrono::nanoseconds settle);
std::chrono::nanoseconds IniReadCacheSettleTime();

class IniFile {
 public:
  explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // The key's text, or nullopt when the file, section or key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view default_value) const;
  // Several keys of one section, in the order asked, read from one version
  // of the file with one check for changes (separate reads cost a stat()
  // each and may see different versions).
  std::vector<std::optional<std::string>> FindEach(std::string_view section,
                                                   std::initializer_list<std::string_view> keys) const;
  // Every key of `section` with its text, in the file's order; empty when
  // the file or section is missing.
  std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;
  int ReadInteger(std::string_view section, std::string_view key, int default_value) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);

 private:
  std::filesystem::path path_;
};

}  // namespace vlqz::settings

#endif  // VLQZ_HOST_SETTINGS_INI_FILE_H_
