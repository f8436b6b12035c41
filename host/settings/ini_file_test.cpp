/*
 * Exercises IniFile on real files: number parsing, lookup by the profile rules, writes that keep
 * the other bytes, locking between threads and processes, and the read cache. The fixture gives a
 * test its own folder, and File() builds a new IniFile on every call, so a value can pass from a
 * write to a read just through the disk and the process-wide cache. Plain IniFileTest cases keep
 * the current settle time, while IniReadCacheTest sets it to zero and puts it back afterwards. The
 * cache counters run for the whole process, so tests compare them before and after a step instead
 * of checking totals.
 */
#include "host/settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/test_folder.h"

namespace vlqz::settings {
namespace {

using vlqz::testing::ReadFile;
using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

TEST(ParseProfileIntTest, LeadingDigitsOrNothing) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  // "0x10" reads 0 because the digits end at the x. The loop lets a value reach INT_MAX + 1 so
  // that -2147483648 can be negated, which leaves the positive 2147483648 to the final range
  // check. The twenty nines are refused at the tenth digit, long before a long long could
  // overflow. The lowest int is spelled as a subtraction because 2147483648 does not fit an int
  // literal.
  const Case cases[] = {
      {"10055", 10055},
      {"0", 0},
      {"-5", -5},
      {"+7", 7},
      {"12abc", 12},
      {"  42", 42},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x10", 0},
      {"$1F", std::nullopt},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProfileInt(c.text), c.value) << c.text;
}

class IniFileTest : public ::testing::Test {
 protected:
  std::filesystem::path Path() const { return folder_ / "VLQZ.INI"; }
  IniFile File() const { return IniFile(Path()); }
  TestFolder folder_;
};

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(File().ReadString("Integration", "NameFilter", "dflt"), "dflt");
  EXPECT_EQ(File().ReadInteger("Integration", "Port", 10055), 10055);
  EXPECT_FALSE(std::filesystem::exists(Path()));  // reading creates nothing
}

TEST_F(IniFileTest, ReadsWithProfileSemantics) {
  WriteFile(Path(),
            "; comment\r\n"
            "[integration]\r\n"
            "  PORT = 8443  \r\n"
            "ServerCount=2x\r\n"
            "Bad=abc\r\n"
            "Empty=\r\n"
            "NameFilter= alice, bob \r\n"
            "Dup=first\r\n"
            "Dup=second\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case strings[] = {
      {"Integration", "Port", "8443"},   {"INTEGRATION", "port", "8443"},
      {"Integration", "Empty", ""},      {"Integration", "NameFilter", "alice, bob"},
      {"Integration", "Missing", "<d>"}, {"Other", "Port", "<d>"},
      {"Integration", "Dup", "first"},
  };
  // "Empty" must give "" and not "<d>": the key exists, and the default is for missing entries.
  for (const auto& c : strings)
    EXPECT_EQ(File().ReadString(c.section, c.key, "<d>"), c.expected) << c.section << "/" << c.key;
  EXPECT_EQ(File().ReadInteger("Integration", "Port", 1), 8443);
  EXPECT_EQ(File().ReadInteger("Integration", "ServerCount", 0), 2);
  EXPECT_EQ(File().ReadInteger("Integration", "Bad", 10055), 10055);
  // As a number the same empty text does fall back to the default, because ParseProfileInt finds
  // no digit in it.
  EXPECT_EQ(File().ReadInteger("Integration", "Empty", 7), 7);
  EXPECT_EQ(File().ReadInteger("Integration", "Missing", 16000), 16000);
}

TEST_F(IniFileTest, UnreadableFileGivesDefaults) {
  std::filesystem::create_directory(Path());  // open succeeds, read fails
  EXPECT_EQ(File().ReadString("Integration", "NameFilter", "d"), "d");
  EXPECT_EQ(File().ReadInteger("Integration", "Port", 10055), 10055);
}

TEST_F(IniFileTest, WriteCreatesOwnerOnlyFile) {
  File().WriteInteger("Integration", "Port", 443);
  // An empty file has no line ending to follow, so new lines end in a plain \n. A file with \r\n
  // lines gets \r\n, as WritesLeaveEveryOtherByteAlone shows.
  EXPECT_EQ(ReadFile(Path()), "[Integration]\nPort=443\n");
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(File().ReadInteger("integration", "PORT", 0), 443);
}

TEST_F(IniFileTest, RewriteRestoresOwnerOnlyPermissions) {
  WriteFile(Path(), "[A]\nx=1\n");
  std::filesystem::permissions(Path(), std::filesystem::perms(0644));
  // The value has to differ from the stored one, or WriteString would return without replacing the
  // file and the mode would stay 0644.
  File().WriteString("A", "x", "2");
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, WritesLeaveEveryOtherByteAlone) {
  const std::string original =
      "; Velomar settings\r\n"
      "\r\n"
      "[Integration]\r\n"
      "Port = 10055\r\n"
      "ServerCount=3\r\n"
      "NameFilter=alice,bob\r\n"
      "\r\n"
      "# listeners\r\n"
      "[Server1]\r\n"
      "TCPIPAddress=10.0.0.1\r\n"
      "\t TCPIPPort =16000\r\n"
      "[Certificate]\r\n"
      "Password=65F146FC\r\n";
  WriteFile(Path(), original);
  // The names are given in another case than in the file. The file's own spelling and the spaces
  // around '=' must survive, so just the value after "Port = " changes.
  File().WriteInteger("INTEGRATION", "port", 8443);
  File().WriteString("certificate", "PASSWORD", "");
  const std::string after =
      "; Velomar settings\r\n"
      "\r\n"
      "[Integration]\r\n"
      "Port = 8443\r\n"
      "ServerCount=3\r\n"
      "NameFilter=alice,bob\r\n"
      "\r\n"
      "# listeners\r\n"
      "[Server1]\r\n"
      "TCPIPAddress=10.0.0.1\r\n"
      "\t TCPIPPort =16000\r\n"
      "[Certificate]\r\n"
      "Password=\r\n";
  EXPECT_EQ(ReadFile(Path()), after);
  File().WriteString("Security", "ScramblerStartKey", "471");
  EXPECT_EQ(ReadFile(Path()), after + "[Security]\r\nScramblerStartKey=471\r\n");
  // A new key of an existing section goes after that section's last entry, here before
  // [Certificate], and not at the end of the file, where it would belong to [Security].
  File().WriteString("Server1", "PreferedAlias", "Main");
  EXPECT_EQ(ReadFile(Path()),
            "; Velomar settings\r\n\r\n[Integration]\r\nPort = 8443\r\nServerCount=3\r\n"
            "NameFilter=alice,bob\r\n\r\n# listeners\r\n[Server1]\r\nTCPIPAddress=10.0.0.1\r\n"
            "\t TCPIPPort =16000\r\nPreferedAlias=Main\r\n[Certificate]\r\nPassword=\r\n"
            "[Security]\r\nScramblerStartKey=471\r\n");
}

TEST_F(IniFileTest, ReaderSeesWhatTheWriterChanged) {
  // The writer edits the entry the reader reads, also in files with
  // duplicates, repeated sections and odd line ends.
  const char* texts[] = {
      "",           "[A]\nx=1\nx=2\n", "[A]\na=1\n[B]\nx=0\n[A]\nx=1\n", "[a]\r\n X = 1 \r\n", "[A]\rx=1\ry=2\r",
      "x=1\n[A]\n", "[A]\n;x=1\n",     "\xEF\xBB\xBF[A]\r\nx=1",
  };
  for (const char* text : texts) {
    WriteFile(Path(), text);
    File().WriteString("A", "x", "new");
    EXPECT_EQ(File().ReadString("a", "X", ""), "new") << text;
    // One of the texts holds a=1, in the first of its two [A] sections, while x stands in the
    // second. The write to x must leave that key readable; for the other texts the default comes
    // back.
    EXPECT_EQ(File().ReadString("A", "a", "d"), std::string(text).find("a=1") != std::string::npos ? "1" : "d");
  }
}

TEST_F(IniFileTest, UnchangedValueDoesNotRewrite) {
  WriteFile(Path(), "[A]\nx=1\n");
  std::filesystem::permissions(Path(), std::filesystem::perms(0640));
  // SetIniValue returns the same text, so WriteString leaves before the replacement, which would
  // have set the mode to 0600.
  File().WriteString("A", "x", "1");
  // The file was not replaced: its permissions are still the old ones.
  EXPECT_EQ(std::filesystem::status(Path()).permissions(), std::filesystem::perms(0640));
}

TEST_F(IniFileTest, FailedWriteNamesTheFullPath) {
  // Tests run as root, so permissions cannot stop the write: put the file
  // under a regular file instead.
  WriteFile(folder_ / "plain", "x");
  // Opening "VLQZ.INI.lock" already fails here, yet the message must name the settings file and
  // not the lock file.
  const std::filesystem::path bad = folder_ / "plain" / "VLQZ.INI";
  try {
    IniFile(bad).WriteInteger("Integration", "Port", 1);
    FAIL() << "no error";
  } catch (const IniWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + bad.string());
  }
  // Reading the same path is no error: stat() fails, the open in ParseFile fails too, and the
  // caller gets its default.
  EXPECT_EQ(IniFile(bad).ReadInteger("Integration", "Port", 10055), 10055);
}

TEST_F(IniFileTest, WriteOverUnreadableFileFailsAndKeepsIt) {
  std::filesystem::create_directory(Path());
  // The lock file beside the directory can be created, so the write gets as far as reading the old
  // content. That read fails, which is kept apart from a missing file, and WriteString throws
  // before it replaces anything.
  EXPECT_THROW(File().WriteString("A", "x", "1"), IniWriteError);
  EXPECT_TRUE(std::filesystem::is_directory(Path()));
}

TEST_F(IniFileTest, EntryThatIsNotOneLineIsRefused) {
  WriteFile(Path(), "[A]\nx=1\n");
  // Stored as it is, this value would add a section and a key of its own. The check comes before
  // the lock and the read, so a refused write leaves the file as it was.
  EXPECT_THROW(File().WriteString("A", "x", "1\n[Evil]\ny=2"), IniNameError);
  EXPECT_THROW(File().WriteString("A]", "x", "1"), IniNameError);
  EXPECT_THROW(File().WriteString("A", "x=y", "1"), IniNameError);
  EXPECT_EQ(ReadFile(Path()), "[A]\nx=1\n");
}

TEST_F(IniFileTest, ConcurrentWritersFromThreadsLoseNothing) {
  WriteFile(Path(), "; shared\r\n[Integration]\r\nPort=10055\r\n");
  constexpr int kThreads = 8, kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kWrites; ++i) {
        // All threads rewrite the same file, 8 * 25 = 200 new keys in total. If the lock did not
        // cover both the read and the replacement, a thread could write back a text read before
        // another's change and lose that key.
        File().WriteInteger("Thread" + std::to_string(t), "Key" + std::to_string(i), i);
        // Readers never see a half-written file.
        EXPECT_EQ(File().ReadInteger("Integration", "Port", 0), 10055);
      }
    });
  }
  for (auto& th : threads) th.join();
  // The default -1 is no written value, so a lost key cannot pass for a stored one.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(File().ReadInteger("Thread" + std::to_string(t), "Key" + std::to_string(i), -1), i);
  EXPECT_TRUE(ReadFile(Path()).starts_with("; shared\r\n[Integration]\r\nPort=10055\r\n"));
}

TEST_F(IniFileTest, ConcurrentWritersFromTwoProcessesLoseNothing) {
  constexpr int kWrites = 60;
  auto write_all = [this](const std::string& section) {
    for (int i = 0; i < kWrites; ++i) File().WriteInteger(section, "Key" + std::to_string(i), i);
  };
  // The file does not exist yet, so the processes also compete to create it. The lock is on a
  // separate file that is not renamed, so it keeps excluding the other writer while the settings
  // file is replaced.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit: returning would run the fixture's clean-up and the
  // remaining tests a second time. An exception becomes exit status 1, which the parent checks.
  if (child == 0) {
    try {
      write_all("Child");
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  write_all("Parent");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (const char* section : {"Parent", "Child"})
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(File().ReadInteger(section, "Key" + std::to_string(i), -1), i) << section << i;
}

// Reads through the cache with no settle time, so a file written a moment
// ago is cached and only stat() stands between a reader and a stale value.
class IniReadCacheTest : public IniFileTest {
 protected:
  void SetUp() override {
    // The settle time is process-wide. Without the restore in TearDown, later tests that rely on
    // the longer time would run with zero.
    saved_ = IniReadCacheSettleTime();
    SetIniReadCacheSettleTime(std::chrono::nanoseconds(0));
  }
  void TearDown() override { SetIniReadCacheSettleTime(saved_); }

  // Reads "[A] x" until it comes from the cache, and returns it.
  std::string ReadCached() {
    // The first read parses and stores the file unless it is cached already; the second must then
    // be exactly one hit. Another thread reading at the same time would upset the counts.
    std::string value = File().ReadString("A", "x", "<d>");
    IniReadCacheStats before = GetIniReadCacheStats();
    EXPECT_EQ(File().ReadString("A", "x", "<d>"), value);
    IniReadCacheStats after = GetIniReadCacheStats();
    EXPECT_EQ(after.parses, before.parses) << "second read parsed the file again";
    EXPECT_EQ(after.hits, before.hits + 1);
    return value;
  }

  struct stat Stat() const {
    struct stat st {};
    EXPECT_EQ(::stat(Path().c_str(), &st), 0);
    return st;
  }

  // Gives the file the modification time `mtime`.
  void SetMtime(const timespec& mtime) const {
    // The first entry is the access time, which UTIME_OMIT leaves alone. The call itself still
    // moves ctime, which cannot be put back.
    timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path().c_str(), times, 0), 0);
  }

  std::chrono::nanoseconds saved_{};
};

TEST_F(IniReadCacheTest, RepeatedReadsParseTheFileOnce) {
  WriteFile(Path(), "[A]\nx=1\ny=2\n");
  EXPECT_EQ(File().ReadString("A", "x", ""), "1");
  IniReadCacheStats before = GetIniReadCacheStats();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(File().ReadInteger("a", "Y", 0), 2);
    EXPECT_EQ(File().ReadString("B", "x", "d"), "d");
  }
  IniReadCacheStats after = GetIniReadCacheStats();
  EXPECT_EQ(after.parses, before.parses);
  // Two reads in each of 10 rounds make 20 hits. The lookup in the missing section B counts too,
  // because a hit means the parse was reused, not that the key was found.
  EXPECT_EQ(after.hits, before.hits + 20);
}

TEST_F(IniReadCacheTest, SeveralKeysAreReadWithOneLookAtTheFile) {
  WriteFile(Path(), "[A]\nx=1\ny=\n[B]\nx=3\n");
  EXPECT_EQ(File().ReadString("A", "x", ""), "1");
  IniReadCacheStats before = GetIniReadCacheStats();
  auto values = File().FindEach("a", {"X", "y", "z"});
  IniReadCacheStats after = GetIniReadCacheStats();
  // The result keeps the order asked and tells an empty value (y) from a missing key (z).
  EXPECT_EQ(values, (std::vector<std::optional<std::string>>{"1", "", std::nullopt}));
  EXPECT_EQ(after.hits, before.hits + 1);
  EXPECT_EQ(after.parses, before.parses);
  // With the file gone, stat() reports ENOENT and the cached parse is not consulted; the result
  // still has one empty slot per key asked.
  std::filesystem::remove(Path());
  EXPECT_EQ(File().FindEach("A", {"x", "y"}), (std::vector<std::optional<std::string>>(2)));
}

TEST_F(IniReadCacheTest, FileRenamedIntoPlaceIsSeen) {
  WriteFile(Path(), "[A]\nx=1\n");
  ASSERT_EQ(ReadCached(), "1");
  const struct stat old = Stat();
  // Same size and same mtime: only the inode tells the new file apart.
  const std::filesystem::path temp = folder_ / "new.ini";
  WriteFile(temp, "[A]\nx=2\n");
  timespec times[2] = {{0, UTIME_OMIT}, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
  std::filesystem::rename(temp, Path());
  EXPECT_EQ(File().ReadString("A", "x", "<d>"), "2");
  EXPECT_EQ(File().ReadInteger("A", "x", 0), 2);
}

TEST_F(IniReadCacheTest, WriteOfAnotherProcessIsSeen) {
  WriteFile(Path(), "[A]\nx=1\n");
  ASSERT_EQ(ReadCached(), "1");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      // The child drops the entry from its own copy of the cache. The parent's entry is still
      // there, so only the changed file stamp can keep the parent from returning "1".
      File().WriteString("A", "x", "2");
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(File().ReadString("A", "x", "<d>"), "2");
}

TEST_F(IniReadCacheTest, WriteOfThisProcessIsSeen) {
  WriteFile(Path(), "[A]\nx=1\n");
  ASSERT_EQ(ReadCached(), "1");
  File().WriteString("A", "x", "2");
  EXPECT_EQ(File().ReadString("A", "x", "<d>"), "2");
  // The read before this may have cached version 2, so the second write checks that a refreshed
  // entry is replaced as well.
  File().WriteString("A", "x", "3");
  EXPECT_EQ(File().ReadString("A", "x", "<d>"), "3");
}

TEST_F(IniReadCacheTest, InPlaceEditOfAnotherSizeIsSeen) {
  WriteFile(Path(), "[A]\nx=1\n");
  ASSERT_EQ(ReadCached(), "1");
  const struct stat old = Stat();
  WriteFile(Path(), "[A]\nx=22\n");  // truncates, keeps the inode
  // With the old mtime back and the inode unchanged, the size, 9 bytes instead of 8, and ctime are
  // left to show the edit.
  SetMtime(old.st_mtim);
  ASSERT_EQ(Stat().st_ino, old.st_ino);
  EXPECT_EQ(File().ReadString("A", "x", "<d>"), "22");
  WriteFile(Path(), "");
  EXPECT_EQ(File().ReadString("A", "x", "<d>"), "<d>");
}

TEST_F(IniReadCacheTest, InPlaceEditOfTheSameSizeWithAnotherMtimeIsSeen) {
  WriteFile(Path(), "[A]\nx=1\n");
  ASSERT_EQ(ReadCached(), "1");
  const struct stat old = Stat();
  WriteFile(Path(), "[A]\nx=2\n");
  timespec later = old.st_mtim;
  // One nanosecond is enough to differ. The modulo turns 999'999'999 + 1 into 0, since utimensat
  // refuses a full second here; no carry is needed because the stamp is compared for equality, not
  // order.
  later.tv_nsec = (later.tv_nsec + 1) % 1'000'000'000;
  SetMtime(later);
  ASSERT_EQ(Stat().st_ino, old.st_ino);
  ASSERT_EQ(Stat().st_size, old.st_size);
  EXPECT_EQ(File().ReadString("A", "x", "<d>"), "2");
}

TEST_F(IniReadCacheTest, RemovedFileGivesTheDefault) {
  WriteFile(Path(), "[A]\nx=1\n");
  ASSERT_EQ(ReadCached(), "1");
  std::filesystem::remove(Path());
  EXPECT_EQ(File().ReadString("A", "x", "<d>"), "<d>");
  // The removal did not drop the old entry, and the new file has the same path and size. The rest
  // of the stamp must tell it from the cached "x=1".
  WriteFile(Path(), "[A]\nx=5\n");
  EXPECT_EQ(File().ReadString("A", "x", "<d>"), "5");
}

TEST_F(IniReadCacheTest, ReadersNeverSeeATornOrOlderValue) {
  // Each value is "<n>:" followed by n % 37 + 1 copies of a letter; the
  // writer counts n up. A reader checks every value is whole and never older
  // than one it saw before, and the writer sees its own write at once.
  auto value_of = [](int n) {
    // For example, 38 gives "38:mm": 38 % 37 + 1 = 2 copies of letter 38 % 26 = 12. Length and
    // letter both follow from n, so a mix of two versions does not match.
    return std::to_string(n) + ":" + std::string(n % 37 + 1, static_cast<char>('a' + n % 26));
  };
  auto number_of = [&](const std::string& value) {
    std::size_t colon = value.find(':');
    // The empty default has no colon and becomes -1, below any value of last, so a read that finds
    // no file or key fails the reader's check too.
    if (colon == std::string::npos) return -1;
    int n = std::stoi(value.substr(0, colon));
    return value == value_of(n) ? n : -1;
  };
  // Value 0 must be in place before the readers start, or their first read could give the default
  // and count as torn.
  File().WriteString("A", "x", value_of(0));
  constexpr int kWrites = 150, kReaders = 3;
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done.load()) {
        int n = number_of(File().ReadString("A", "x", ""));
        // Equal numbers are allowed, as a reader may see one version several times. A failed
        // ASSERT here ends just this reader's lambda; the writer goes on.
        ASSERT_GE(n, last) << "torn or older value";
        last = n;
      }
    });
  }
  for (int n = 1; n <= kWrites; ++n) {
    File().WriteString("A", "x", value_of(n));
    EXPECT_EQ(File().ReadString("A", "x", ""), value_of(n));
  }
  // The readers loop until this is set, and they use locals by reference, so they must be joined
  // before the test returns.
  done = true;
  for (auto& t : readers) t.join();
}

TEST_F(IniFileTest, RapidSameSizeInPlaceEditsAreSeen) {
  // With the default settle time: edits in place within one clock tick share
  // size, mtime and ctime, so a just-changed file must not be served from
  // the cache.
  for (int i = 0; i < 100; ++i) {
    // A single digit keeps the file at 8 bytes every time, and neighbouring rounds differ, so an
    // answer left from the round before would show.
    WriteFile(Path(), "[A]\nx=" + std::to_string(i % 10) + "\n");
    ASSERT_EQ(File().ReadInteger("A", "x", -1), i % 10) << i;
  }
}

}  // namespace
}  // namespace vlqz::settings
