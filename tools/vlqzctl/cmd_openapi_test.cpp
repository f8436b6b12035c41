// Runs the built `vlqzctl openapi` and validates what it writes against the
// published OpenAPI 3.1 schema (testdata/, checked with python3-jsonschema).
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "base/test_folder.h"
#include "tests/process.h"

namespace {

using vlqz::testing::ReadFile;
using vlqz::testing::TestFolder;
using vlqz::testing::WriteFile;

struct CommandResult {
  // Starts at -1 in Run, until the value RunProgram returns replaces it.
  int status;
  std::string output;
};

// Collects both output streams in one string so that a failed check can print everything the
// program said. The error text goes after the normal output, so the order in which the two were
// written is not kept.
CommandResult Run(const std::string& program, const std::vector<std::string>& args) {
  CommandResult run{-1, ""};
  std::string err;
  run.status = vlqz::testing::RunProgram(program, args, {}, &run.output, &err);
  run.output += err;
  return run;
}

// The path comes from a macro that the build has to define for this target.
const std::filesystem::path kTestData = VLQZ_VLQZCTL_TESTDATA;

// Debian's Python: python3-jsonschema is installed for it.
CommandResult Validate(const std::filesystem::path& document) {
  // The script takes the schema first and the document second. The tests below count on status 0
  // for an accepted document and 1 for a refused one.
  return Run("/usr/bin/python3", {(kTestData / "validate_openapi.py").string(),
                                  (kTestData / "openapi-3.1-schema.json").string(), document.string()});
}

CommandResult OpenApi(const TestFolder& folder, const std::filesystem::path& output) {
  return Run("vlqzctl", {"openapi", "--data-dir", folder.path().string(), "--output", output.string()});
}

TEST(OpenApiCommandTest, DocumentValidatesAgainstTheOpenApiSchema) {
  TestFolder folder;
  // The port and address written here must come back in the "url" that is searched for further
  // down.
  WriteFile(folder / "VLQZ.INI", "[Integration]\nPort=12345\nBindAddress=127.0.0.1\n");
  const auto document = folder / "openapi.json";
  CommandResult run = OpenApi(folder, document);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string text = ReadFile(document);
  EXPECT_NE(text.find("\"url\": \"https://127.0.0.1:12345\""), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("\"/api_v2/companycontacts\""), std::string::npos);
  CommandResult check = Validate(document);
  EXPECT_EQ(check.status, 0) << check.output;
}

// The validator itself must be able to fail: the same document with a
// response that lost its required description is refused.
TEST(OpenApiCommandTest, ValidatorRefusesABrokenDocument) {
  TestFolder folder;
  const auto document = folder / "openapi.json";
  ASSERT_EQ(OpenApi(folder, document).status, 0);
  std::string text = ReadFile(document);
  const std::string required = "\"description\": \"The page.\"";
  const auto at = text.find(required);
  // Stops the test when the generator's wording has changed; replacing at npos would throw instead
  // of giving a readable failure.
  ASSERT_NE(at, std::string::npos);
  // Renaming the key leaves well-formed JSON, so the refusal has to come from the schema and not
  // from the JSON parser.
  text.replace(at, required.size(), "\"summary\": \"The page.\"");
  WriteFile(document, text);
  CommandResult check = Validate(document);
  EXPECT_EQ(check.status, 1) << check.output;
  // Python also exits with 1 on an uncaught exception, so the status alone proves little. The word
  // "description" ties the refusal to the member that was taken out.
  EXPECT_NE(check.output.find("description"), std::string::npos) << check.output;
}

// Listening on every address, clients still reach the service on loopback.
TEST(OpenApiCommandTest, ServerUrlFollowsTheSettings) {
  struct Case {
    const char* ini;
    const char* url;
  };
  // Covers the defaults, the wildcard address turned into loopback, a plain address taken over as
  // it is, and an IPv6 address, which a URL needs in square brackets.
  const Case cases[] = {
      {"", "https://127.0.0.1:10055"},
      {"[Integration]\nPort=8443\nBindAddress=0.0.0.0\n", "https://127.0.0.1:8443"},
      {"[Integration]\nPort=8443\nBindAddress=192.0.2.7\n", "https://192.0.2.7:8443"},
      {"[Integration]\nPort=8443\nBindAddress=::1\n", "https://[::1]:8443"},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    // The empty case writes no VLQZ.INI at all, so it tests the defaults. The folder is new for
    // each case, so no setting carries over.
    if (*c.ini) WriteFile(folder / "VLQZ.INI", c.ini);
    ASSERT_EQ(OpenApi(folder, folder / "o.json").status, 0) << c.ini;
    EXPECT_NE(ReadFile(folder / "o.json").find(std::string("\"url\": \"") + c.url + "\""), std::string::npos) << c.ini;
  }
}

}  // namespace
