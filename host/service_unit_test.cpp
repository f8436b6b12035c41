/*
 * Checks the unit text and the choice of executable without touching systemd or the machine's
 * users. The text tests fill a UnitOptions, call UnitText and look for whole lines in the result,
 * so a directive counts only with its exact value. The last test builds a small build tree and an
 * install prefix in a temporary folder and asks ServiceExecutable which program to start.
 */
#include "host/service_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/test_folder.h"

namespace vlqz::host {
namespace {

namespace fs = std::filesystem;
using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

// Both sides are framed with newlines so that only a whole line matches: "CapabilityBoundingSet="
// is not found in "CapabilityBoundingSet=CAP_NET_BIND_SERVICE". The newline put before the text
// lets its first line match too.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(ServiceUnitTest, RunsSandboxedAsTheServiceUserOnItsDataFolder) {
  UnitOptions options;
  options.executable = "/usr/bin/vlqz-api";
  options.data_folder = "/var/lib/Fenwold Systems/Integration/";
  options.port = 10055;
  const std::string text = UnitText(options);
  for (const char* line : {
           "ExecStart=\"/usr/bin/vlqz-api\"",
           "Environment=\"VLQZ_DATA_DIR=/var/lib/Fenwold Systems/Integration/\"",
           "User=vlqz",
           "Group=vlqz",
           "Type=notify",
           "Restart=on-failure",
           "NoNewPrivileges=yes",
           "ProtectSystem=strict",
           "ReadWritePaths=\"/var/lib/Fenwold Systems/Integration/\"",
           "ProtectHome=yes",
           "PrivateTmp=yes",
           "PrivateDevices=yes",
           "CapabilityBoundingSet=",
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
           "SystemCallFilter=@system-service",
           "WantedBy=multi-user.target",
       }) {
    EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
  }
  // A search of the whole text, because HasLine would miss the capability inside a longer line.
  EXPECT_EQ(text.find("CAP_NET_BIND_SERVICE"), std::string::npos) << text;
}

TEST(ServiceUnitTest, PortAndFolderChooseTheirSandboxLines) {
  struct Case {
    int port;
    const char* folder;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Ports 443 and 1024 fall on either side of UnitText's `port < 1024`. "/srv/vlqz" has no final
  // slash and is still expected as "/srv/vlqz/", since UnitText adds one. "/homes/vlqz/" does not
  // start with "/home/", slash included, so it counts as outside the home folders.
  const Case cases[] = {
      // A port below 1024 needs its one capability, in the host's namespace.
      {443,
       "/srv/vlqz",
       {"CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "AmbientCapabilities=CAP_NET_BIND_SERVICE",
        "ReadWritePaths=\"/srv/vlqz/\""},
       {"PrivateUsers=yes", "CapabilityBoundingSet="}},
      {1024,
       "/srv/vlqz/",
       {"CapabilityBoundingSet=", "PrivateUsers=yes"},
       {"CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "AmbientCapabilities=CAP_NET_BIND_SERVICE"}},
      // A data folder under a home folder must stay reachable.
      {10055, "/home/ops/vlqz/", {"ProtectHome=read-only"}, {"ProtectHome=yes"}},
      {10055, "/root/vlqz/", {"ProtectHome=read-only"}, {"ProtectHome=yes"}},
      {10055, "/homes/vlqz/", {"ProtectHome=yes"}, {"ProtectHome=read-only"}},
      // '%' starts a unit specifier; it is doubled to stay itself.
      {10055, "/srv/50%/", {"ReadWritePaths=\"/srv/50%%/\"", "Environment=\"VLQZ_DATA_DIR=/srv/50%%/\""}, {}},
  };
  for (const Case& c : cases) {
    UnitOptions options;
    options.executable = "/usr/local/bin/vlqz-api";
    options.data_folder = c.folder;
    options.port = c.port;
    const std::string text = UnitText(options);
    for (const std::string& line : c.present)
      EXPECT_TRUE(HasLine(text, line)) << c.port << " " << c.folder << ": " << line;
    for (const std::string& line : c.absent)
      EXPECT_FALSE(HasLine(text, line)) << c.port << " " << c.folder << ": " << line;
  }
}

TEST(ServiceUnitTest, PathsThatCannotBeQuotedAreRefused) {
  // The line break in the third folder would start a directive line of its own in the unit.
  // UnitWord throws at such a character, so no text is returned.
  for (const char* folder : {"/srv/a\"b/", "/srv/a\\b/", "/srv/a\nExecStartPre=/bin/sh/"}) {
    UnitOptions options;
    options.executable = "/usr/bin/vlqz-api";
    options.data_folder = folder;
    EXPECT_THROW(UnitText(options), vlqz::Error) << folder;
  }
}

TEST(ServiceUnitTest, ProgramInABuildTreeIsReplacedByItsInstalledCopy) {
  // ServiceExecutable looks for CMakeCache.txt in each folder from the program up to the root, so
  // this test needs a temporary folder that is not itself below a build tree.
  TestFolder tree;
  fs::create_directories(tree / "build/bin");
  // An empty file will do, as only its existence is checked. It lies one level above bin, so the
  // search has to climb to find it.
  WriteFile(tree / "build/CMakeCache.txt", "");
  WriteFile(tree / "build/bin/vlqz-api", "");
  fs::create_directories(tree / "prefix/bin");
  WriteFile(tree / "prefix/bin/vlqz-api", "");
  const fs::path built = tree / "build/bin/vlqz-api";
  const fs::path installed = tree / "prefix/bin/vlqz-api";

  EXPECT_EQ(ServiceExecutable(built, installed), installed);
  // A program outside any build tree is its own installed copy.
  EXPECT_EQ(ServiceExecutable(installed, tree / "elsewhere/vlqz-api"), installed);

  // With the copy gone there is nothing fit to start. The message is checked as well as the throw:
  // it must name both the command to run and the path that is missing.
  fs::remove(installed);
  try {
    ServiceExecutable(built, installed);
    FAIL() << "a build tree's program was accepted without an installed copy";
  } catch (const vlqz::Error& e) {
    EXPECT_NE(std::string(e.what()).find("make install"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(installed.string()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vlqz::host
