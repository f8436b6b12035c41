// Runs the built vlqzctl (from $VLQZ_BIN_DIR) against temporary data folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/certificate/pfx_converter.h"
#include "host/settings/test_folder.h"

namespace {

using vlqz::testing::ReadFile;
using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct CommandResult {
  int status;
  std::string output;
};

// The vlqzctl binary: in $VLQZ_BIN_DIR, else in the bin folder beside this
// test's folder (build/tests and build/bin).
std::filesystem::path VlqzctlPath() {
  if (const char* dir = ::getenv("VLQZ_BIN_DIR"); dir && *dir)
    if (std::filesystem::exists(std::filesystem::path(dir) / "vlqzctl"))
      return std::filesystem::path(dir) / "vlqzctl";
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path() / "bin" / "vlqzctl";
}

// Runs `vlqzctl <args>` through the shell; `env` is prefixed as assignments.
CommandResult Vlqzctl(const std::string& args, const std::string& env = "") {
  std::string command = env + " " + Quote(VlqzctlPath().string()) + " " + args + " 2>&1";
  CommandResult run{-1, ""};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(InitDemoTest, WritesSettingsAndAWorkingCertificate) {
  TestFolder folder;
  CommandResult run = Vlqzctl("init-demo --data-dir " + Quote(folder.path().string()) + " --port 12345");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(folder / "VLQZ.INI"), "[Integration]\nPort=12345\n[Certificate]\nPassword=65F146FC\n");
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
  ini.insert(ini.find("Port=12345\n") + 11, "NameFilter=alice\n");
  WriteFile(folder / "VLQZ.INI", ini);

  CommandResult run = Vlqzctl("init-demo --data-dir " + dir);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(folder / "demo.pfx"), pfx);
  EXPECT_EQ(ReadFile(folder / "VLQZ.INI"), ini);  // the port it was given stays
}

TEST(InitDemoTest, UsesTheEnvironmentFolderAndDefaultPort) {
  TestFolder folder;
  CommandResult run = Vlqzctl("init-demo", "VLQZ_DATA_DIR=" + Quote((folder / "data").string()));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(folder / "data" / "demo.pfx"));
  EXPECT_NE(ReadFile(folder / "data" / "VLQZ.INI").find("Port=10055\n"), std::string::npos);
}

TEST(InitDemoTest, BadPortIsRefused) {
  TestFolder folder;
  for (const char* port : {"0", "65536", "abc", "80x"}) {
    CommandResult run = Vlqzctl("init-demo --data-dir " + Quote(folder.path().string()) + " --port " + port);
    EXPECT_NE(run.status, 0) << port;
    EXPECT_FALSE(std::filesystem::exists(folder / "VLQZ.INI")) << port;
  }
}

TEST(ScrambleTest, UsesTheConfiguredStartKey) {
  TestFolder folder;
  const std::string dir = " --data-dir " + Quote(folder.path().string());
  CommandResult run = Vlqzctl("scramble demo" + dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "65F146FC\n");
  EXPECT_EQ(Vlqzctl("unscramble 65f146fc" + dir).output, "demo\n");

  WriteFile(folder / "VLQZ.INI", "[Security]\nScramblerStartKey=0\n");
  EXPECT_EQ(Vlqzctl("scramble demo" + dir).output, "649EE1FE\n");
  EXPECT_EQ(Vlqzctl("unscramble 649EE1FE" + dir).output, "demo\n");
  EXPECT_NE(Vlqzctl("scramble" + dir).status, 0);
  EXPECT_NE(Vlqzctl("scramble a b" + dir).status, 0);
}

}  // namespace
