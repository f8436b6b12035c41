#include "host/settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "host/settings/test_folder.h"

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
  const Case cases[] = {
      {"10055", 10055},     {"0", 0},         {"-5", -5},
      {"+7", 7},            {"12abc", 12},    {"  42", 42},
      {"abc", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
      {"0x10", 0},          {"$1F", std::nullopt}, {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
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
      {"Integration", "Port", "8443"},        {"INTEGRATION", "port", "8443"},
      {"Integration", "Empty", ""},           {"Integration", "NameFilter", "alice, bob"},
      {"Integration", "Missing", "<d>"},      {"Other", "Port", "<d>"},
      {"Integration", "Dup", "first"},
  };
  for (const auto& c : strings)
    EXPECT_EQ(File().ReadString(c.section, c.key, "<d>"), c.expected) << c.section << "/" << c.key;
  EXPECT_EQ(File().ReadInteger("Integration", "Port", 1), 8443);
  EXPECT_EQ(File().ReadInteger("Integration", "ServerCount", 0), 2);
  EXPECT_EQ(File().ReadInteger("Integration", "Bad", 10055), 10055);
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
  EXPECT_EQ(ReadFile(Path()), "[Integration]\nPort=443\n");
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(File().ReadInteger("integration", "PORT", 0), 443);
}

TEST_F(IniFileTest, RewriteRestoresOwnerOnlyPermissions) {
  WriteFile(Path(), "[A]\nx=1\n");
  std::filesystem::permissions(Path(), std::filesystem::perms(0644));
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
      "",
      "[A]\nx=1\nx=2\n",
      "[A]\na=1\n[B]\nx=0\n[A]\nx=1\n",
      "[a]\r\n X = 1 \r\n",
      "[A]\rx=1\ry=2\r",
      "x=1\n[A]\n",
      "[A]\n;x=1\n",
      "\xEF\xBB\xBF[A]\r\nx=1",
  };
  for (const char* text : texts) {
    WriteFile(Path(), text);
    File().WriteString("A", "x", "new");
    EXPECT_EQ(File().ReadString("a", "X", ""), "new") << text;
    EXPECT_EQ(File().ReadString("A", "a", "d"), std::string(text).find("a=1") != std::string::npos ? "1" : "d");
  }
}

TEST_F(IniFileTest, UnchangedValueDoesNotRewrite) {
  WriteFile(Path(), "[A]\nx=1\n");
  std::filesystem::permissions(Path(), std::filesystem::perms(0640));
  File().WriteString("A", "x", "1");
  // The file was not replaced: its permissions are still the old ones.
  EXPECT_EQ(std::filesystem::status(Path()).permissions(), std::filesystem::perms(0640));
}

TEST_F(IniFileTest, FailedWriteNamesTheFullPath) {
  // Tests run as root, so permissions cannot stop the write: put the file
  // under a regular file instead.
  WriteFile(folder_ / "plain", "x");
  const std::filesystem::path bad = folder_ / "plain" / "VLQZ.INI";
  try {
    IniFile(bad).WriteInteger("Integration", "Port", 1);
    FAIL() << "no error";
  } catch (const IniWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + bad.string());
  }
  EXPECT_EQ(IniFile(bad).ReadInteger("Integration", "Port", 10055), 10055);
}

TEST_F(IniFileTest, WriteOverUnreadableFileFailsAndKeepsIt) {
  std::filesystem::create_directory(Path());
  EXPECT_THROW(File().WriteString("A", "x", "1"), IniWriteError);
  EXPECT_TRUE(std::filesystem::is_directory(Path()));
}

TEST_F(IniFileTest, EntryThatIsNotOneLineIsRefused) {
  WriteFile(Path(), "[A]\nx=1\n");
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
        File().WriteInteger("Thread" + std::to_string(t), "Key" + std::to_string(i), i);
        // Readers never see a half-written file.
        EXPECT_EQ(File().ReadInteger("Integration", "Port", 0), 10055);
      }
    });
  }
  for (auto& th : threads) th.join();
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
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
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

}  // namespace
}  // namespace vlqz::settings
