// Runs the built vlqzctl (from $VLQZ_BIN_DIR) against temporary data folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/guid.h"
#include "base/scrambler.h"
#include "base/test_folder.h"
#include "host/certificate/pfx_converter.h"
#include "host/settings/ini_file.h"
#include "platform/db/demo/demo_database.h"
#include "platform/db/embedded/server_users.h"
#include "tests/process.h"

namespace {

using vlqz::testing::ReadFile;
using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

// Inside single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. A folder path with
// spaces thus reaches the command as one word.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `status` is the exit code, or -1 when no shell could be started or the shell ended on a signal.
// `output` mixes standard output and standard error.
struct CommandResult {
  int status;
  std::string output;
};

std::filesystem::path VlqzctlPath() { return vlqz::testing::BinDir() / "vlqzctl"; }

// Runs `vlqzctl <args>` through the shell; `env` is prefixed as assignments.
CommandResult Vlqzctl(const std::string& args, const std::string& env = "") {
  // Only the program path is quoted here. Callers quote the values inside `args` and `env`
  // themselves, because both may hold several shell words. The redirect brings error text into the
  // pipe, so a failed assertion can show it.
  std::string command = env + " " + Quote(VlqzctlPath().string()) + " " + args + " 2>&1";
  CommandResult run{-1, ""};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  // The loop above reads to end of file first, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  int status = ::pclose(pipe);
  // pclose gives a wait status, not an exit code. Exit codes run from 0 to 255, so -1 cannot be
  // mistaken for one.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(InitDemoTest, WritesSettingsAndAWorkingCertificate) {
  TestFolder folder;
  CommandResult run = Vlqzctl("init-demo --data-dir " + Quote(folder.path().string()) + " --port 12345");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string ini = ReadFile(folder / "VLQZ.INI");
  // Everything before the generated service password is fixed and compared exactly. 65F146FC is
  // "demo" scrambled with the default start key, as ScrambleTest shows.
  const std::string head =
      "[Integration]\nPort=12345\nBindAddress=127.0.0.1\nServerCount=1\n[Certificate]\nPassword=65F146FC\n"
      "[Database]\nEngine=embedded\nServiceLoginPassword=";
  ASSERT_EQ(ini.substr(0, head.size()), head);
  // A braced GUID has 38 characters: 32 hex digits, 4 hyphens and 2 braces. Its value is not known
  // beforehand, so only its form is checked.
  EXPECT_TRUE(vlqz::IsBracedGuid(ini.substr(head.size(), 38))) << ini;
  // Comparing the whole rest of the file also proves that nothing follows the [Server1] section.
  EXPECT_EQ(ini.substr(head.size() + 38),
            "\n[Server1]\nTCPIPAddress=127.0.0.1\nTCPIPPort=16000\nPreferedServer=FenwoldQZ\n"
            "PreferedAlias=Demo\n");
  // The conversion has to open demo.pfx with "demo", the plain form of the Password setting above,
  // and leaves its result beside it as demo.pem.
  EXPECT_TRUE(vlqz::certificate::CreateEncryptedPEMFile(folder / "demo.pfx", "demo"));
  const std::string pem = ReadFile(folder / "demo.pem");
  EXPECT_NE(pem.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
}

TEST(InitDemoTest, SecondRunKeepsCertificateAndOtherSettings) {
  TestFolder folder;
  const std::string dir = Quote(folder.path().string());
  ASSERT_EQ(Vlqzctl("init-demo --data-dir " + dir + " --port 12345").status, 0);
  const std::string pfx = ReadFile(folder / "demo.pfx");
  std::string ini = ReadFile(folder / "VLQZ.INI");
  ini += "[Server1]\nTCPIPAddress=10.0.0.1\n";
  // "Port=12345\n" is 11 characters long, so the new line lands directly below it, still inside
  // [Integration].
  ini.insert(ini.find("Port=12345\n") + 11, "NameFilter=alice\n");
  WriteFile(folder / "VLQZ.INI", ini);

  // No --port this time: the default of 10055 must not replace the 12345 already in the file.
  CommandResult run = Vlqzctl("init-demo --data-dir " + dir);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(folder / "demo.pfx"), pfx);
  EXPECT_EQ(ReadFile(folder / "VLQZ.INI"), ini);  // the port it was given stays
}

TEST(InitDemoTest, UsesTheEnvironmentFolderAndDefaultPort) {
  TestFolder folder;
  // The test does not create the "data" subfolder, so the command has to. The assignment in front
  // of the command reaches that one process only and leaves the test's own environment alone.
  CommandResult run = Vlqzctl("init-demo", "VLQZ_DATA_DIR=" + Quote((folder / "data").string()));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(folder / "data" / "demo.pfx"));
  // The newline in the searched text ends the number, so a longer one such as 100550 would not
  // match.
  EXPECT_NE(ReadFile(folder / "data" / "VLQZ.INI").find("Port=10055\n"), std::string::npos);
}

TEST(InitDemoTest, BadPortIsRefused) {
  TestFolder folder;
  // 0 and 65536 lie just outside the valid range of 1 to 65535, "abc" has no digits, and "80x"
  // starts as a good number but has text left over.
  for (const char* port : {"0", "65536", "abc", "80x"}) {
    CommandResult run = Vlqzctl("init-demo --data-dir " + Quote(folder.path().string()) + " --port " + port);
    EXPECT_NE(run.status, 0) << port;
    // The refusal has to come before anything is written, so a bad port leaves no settings file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "VLQZ.INI")) << port;
  }
}

// One text value of the demo database, by plain SQLite.
std::string DemoValue(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // Stays the answer when the file cannot be opened, the SQL is not accepted, no row comes back or
  // the value is NULL, so a comparison fails with a visible text.
  std::string value = "<none>";
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database. Write
  // access is needed for the UPDATE one test sends through here.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_text(stmt, 0) != nullptr)
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // The text belongs to the statement, so it is copied into `value` before this. The statement
    // must go before the connection, which sqlite3_close would otherwise refuse to close; a null
    // statement is fine here.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

TEST(InitDemoTest, CreatesTheDemoAliasAndItsServerLogin) {
  TestFolder folder;
  // The key is in place before the first run, so the demo password must be scrambled with 900 and
  // not with the default key.
  WriteFile(folder / "VLQZ.INI", "[Security]\nScramblerStartKey=900\n");
  CommandResult run = Vlqzctl("init-demo --data-dir " + Quote(folder.path().string()));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::filesystem::path databases = folder / "Databases";
  const std::filesystem::path demo = databases / "Demo.db";
  ASSERT_TRUE(std::filesystem::exists(demo)) << run.output;
  const std::string password = DemoValue(demo, "SELECT password FROM Users WHERE username = 'demo'");
  EXPECT_EQ(vlqz::PasswordScrambler::Decrypt(password, 900), "demo-password");
  EXPECT_EQ(DemoValue(demo, "SELECT count(*) FROM Item WHERE Itemref = 123"), "1");
  EXPECT_TRUE(
      vlqz::db::embedded::VerifyServerUser(databases, vlqz::demo::kDemoServerLogin, vlqz::demo::kDemoServerPassword));
  // The login's GUID is a separate constant and must not pass as its password.
  EXPECT_FALSE(
      vlqz::db::embedded::VerifyServerUser(databases, vlqz::demo::kDemoServerLogin, vlqz::demo::kDemoServerLoginGuid));
}

TEST(InitDemoTest, SecondRunKeepsTheDatabaseLoginAndServicePassword) {
  TestFolder folder;
  const std::string dir = " --data-dir " + Quote(folder.path().string());
  ASSERT_EQ(Vlqzctl("init-demo" + dir).status, 0);
  vlqz::settings::IniFile ini(folder / "VLQZ.INI");
  const auto service_password = ini.Find("Database", "ServiceLoginPassword");
  ASSERT_TRUE(service_password);
  const std::filesystem::path databases = folder / "Databases";
  DemoValue(databases / "Demo.db", "UPDATE Company SET CompanyName = 'Renamed' WHERE CompanyCounter = 1");
  // The login exists since the first run, so this gives it a new password. The checks below look
  // it up as "qzapi" and expect a single user, so case must not tell logins apart.
  vlqz::db::embedded::AddServerUser(databases, "QZAPI", "changed by the administrator");
  ini.WriteString("Database", "Engine", "postgresql");

  CommandResult run = Vlqzctl("init-demo" + dir);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(DemoValue(databases / "Demo.db", "SELECT CompanyName FROM Company WHERE CompanyCounter = 1"), "Renamed");
  EXPECT_EQ(ini.Find("Database", "ServiceLoginPassword"), service_password);
  EXPECT_EQ(ini.Find("Database", "Engine"), "postgresql");
  EXPECT_TRUE(vlqz::db::embedded::VerifyServerUser(databases, "qzapi", "changed by the administrator"));
  EXPECT_EQ(vlqz::db::embedded::ListServerUsers(databases).size(), 1u);
}

TEST(InitDemoTest, DemoAliasGoesToTheConfiguredDatabasesFolder) {
  TestFolder folder;
  // The settings file exists before the command runs, so the folder it names must win over the
  // default "Databases", which must not even be created.
  WriteFile(folder / "VLQZ.INI", "[Database]\nEmbeddedFolder=" + (folder / "elsewhere").string() + "\n");
  CommandResult run = Vlqzctl("init-demo --data-dir " + Quote(folder.path().string()));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(folder / "elsewhere" / "Demo.db"));
  EXPECT_FALSE(std::filesystem::exists(folder / "Databases"));
}

TEST(ScrambleTest, UsesTheConfiguredStartKey) {
  TestFolder folder;
  const std::string dir = " --data-dir " + Quote(folder.path().string());
  // The folder has no settings file yet, so this uses the default start key.
  CommandResult run = Vlqzctl("scramble demo" + dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "65F146FC\n");
  // Hex digits are accepted in lower case too, although scrambling writes them in upper case.
  EXPECT_EQ(Vlqzctl("unscramble 65f146fc" + dir).output, "demo\n");

  // With another start key the same word gives another text, which shows that the key is read from
  // the folder on each call.
  WriteFile(folder / "VLQZ.INI", "[Security]\nScramblerStartKey=0\n");
  EXPECT_EQ(Vlqzctl("scramble demo" + dir).output, "649EE1FE\n");
  EXPECT_EQ(Vlqzctl("unscramble 649EE1FE" + dir).output, "demo\n");
  // The command takes exactly one text: none and two are both refused.
  EXPECT_NE(Vlqzctl("scramble" + dir).status, 0);
  EXPECT_NE(Vlqzctl("scramble a b" + dir).status, 0);
}

TEST(ScrambleTest, UnscrambleRefusesTextTheScramblerNeverWrote) {
  TestFolder folder;
  const std::string dir = " --data-dir " + Quote(folder.path().string());
  // One digit short of whole pairs, a letter that is not a hex digit, plain text, and a space
  // between valid digits.
  for (const char* text : {"65F146F", "65F146FG", "demo-password", "65F1 46FC"}) {
    CommandResult run = Vlqzctl(std::string("unscramble ") + Quote(text) + dir);
    EXPECT_EQ(run.status, 2) << text;
    // Whatever was typed is not echoed: it may be a plain password.
    EXPECT_EQ(run.output.find(text), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("not a scrambled password"), std::string::npos) << run.output;
  }
  EXPECT_EQ(Vlqzctl("unscramble ''" + dir).status, 0);  // the scrambled form of ""
}

TEST(HelpTest, EveryCommandNamesItsSettingsAndEnvironment) {
  CommandResult list = Vlqzctl("--help");
  ASSERT_EQ(list.status, 0);
  std::istringstream lines(list.output);
  std::string line;
  int commands = 0;
  while (std::getline(lines, line)) {
    // In the list, command lines are the ones indented by two spaces; the rest is skipped.
    if (line.rfind("  ", 0) != 0) continue;
    // The name runs from column 2 to the next space: in "  logview   print" that space is at 9, so
    // 9 - 2 = 7 characters are taken.
    const std::string name = line.substr(2, line.find(' ', 2) - 2);
    ++commands;
    CommandResult help = Vlqzctl(name + " --help");
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_NE(help.output.find("Settings"), std::string::npos) << name << ":\n" << help.output;
    EXPECT_NE(help.output.find("Environment"), std::string::npos) << name << ":\n" << help.output;
  }
  // Without a lower bound, a list in which no command line was recognised would pass with nothing
  // checked.
  EXPECT_GE(commands, 9) << list.output;
}

}  // namespace
