/*
 * Checks through a table of argument lists which argument CommandLine reports as unknown.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

namespace vlqz::host {
namespace {

TEST(CommandLineTest, FirstUnknownNamesTheFirstArgumentThatIsNoKnownSwitch) {
  struct Case {
    std::vector<std::string> args;
    std::string unknown;
  } cases[] = {
      {{}, ""},
      {{"-TEST"}, ""},
      {{"/install", "-Silent"}, ""},
      {{"-bogus"}, "-bogus"},
      {{"-TEST", "/nonsense", "-also"}, "/nonsense"},
      {{"--TEST"}, "--TEST"},  // one introducer only
      {{"-"}, "-"},
      {{"TEST"}, "TEST"},  // a bare word is no switch
      {{"-TESTING"}, "-TESTING"},
  };
  // Each row meets the same three known names, so the rows differ only in introducer, letter case,
  // spelling and position.
  for (const auto& c : cases) {
    CommandLine line(c.args);
    EXPECT_EQ(line.FirstUnknown({"INSTALL", "SILENT", "TEST"}), c.unknown) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace vlqz::host
