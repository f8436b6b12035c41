/*
 * Checks the INI edits with two tables, one for SetIniValue and one for IsWritableEntry. Each edit
 * row becomes a named test of its own that compares the complete resulting text, so one stray byte
 * fails it even when the value is right. The rows of the second table run in a loop inside a
 * single test.
 */
#include "host/settings/ini_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vlqz::settings {
namespace {

struct EditCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  // The whole expected text, including line ends, not just the edited line.
  std::string after;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EditCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only ties the parameter type to the suite.
class SetIniValueTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(SetIniValueTest, ChangesOnlyWhatItMust) {
  const EditCase& c = GetParam();
  EXPECT_EQ(SetIniValue(c.before, c.section, c.key, c.value), c.after);
}

// Rows are name, before, section, key, value, after. In
// "NewKeyAfterLastEntryBeforeBlankAndComment" x=1 is the last entry of [A], so z=3 follows it
// directly and the comment stays next to [B]. In "CommentedKeyIsNotAKey" the section has no entry
// at all, so the new line goes right below the header. "junk" without '=' is no entry either, so
// junk=1 is inserted above it.
const EditCase kEditCases[] = {
    {"EmptyText", "", "Integration", "Port", "1", "[Integration]\nPort=1\n"},
    {"ReplaceValue", "[Integration]\nPort=10055\nServerCount=2\n", "Integration", "Port", "443",
     "[Integration]\nPort=443\nServerCount=2\n"},
    {"KeepsSpacingAroundEquals", "[Integration]\n  Port  =  10055   \n", "Integration", "Port", "8",
     "[Integration]\n  Port  =  8   \n"},
    {"NamesIgnoreCase", "[INTEGRATION]\r\nport=1\r\n", "Integration", "PORT", "2", "[INTEGRATION]\r\nport=2\r\n"},
    {"EmptyValueToValue", "[Certificate]\nPassword=\n", "Certificate", "Password", "AB",
     "[Certificate]\nPassword=AB\n"},
    {"ValueToEmpty", "[Certificate]\r\nPassword=65F1\r\n", "Certificate", "Password", "",
     "[Certificate]\r\nPassword=\r\n"},
    {"NewKeyAfterLastEntryBeforeBlankAndComment", "[A]\r\nx=1\r\n\r\n; about B\r\n[B]\r\ny=2\r\n", "A", "z", "3",
     "[A]\r\nx=1\r\nz=3\r\n\r\n; about B\r\n[B]\r\ny=2\r\n"},
    {"NewKeyInEmptySection", "[A]\n[B]\nb=1\n", "A", "k", "v", "[A]\nk=v\n[B]\nb=1\n"},
    {"NewKeyAtEndWithoutFinalBreak", "[A]\r\nx=1", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
    {"NewSectionUsesFileLineBreak", "; settings\r\n[A]\r\nx=1\r\n", "B", "y", "2",
     "; settings\r\n[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
    {"NewSectionAfterTextWithoutFinalBreak", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
    {"CommentedKeyIsNotAKey", "[A]\n;x=1\n#x=2\n", "A", "x", "3", "[A]\nx=3\n;x=1\n#x=2\n"},
    {"FirstDuplicateKeyWins", "[A]\nx=1\nx=2\n", "A", "x", "9", "[A]\nx=9\nx=2\n"},
    {"SectionTwiceKeyInSecond", "[A]\na=1\n[B]\n[A]\nx=1\n", "A", "x", "5", "[A]\na=1\n[B]\n[A]\nx=5\n"},
    {"SameKeyInOtherSectionUntouched", "[B]\nx=1\n[A]\nx=2\n", "A", "x", "3", "[B]\nx=1\n[A]\nx=3\n"},
    {"SectionNameWithBlanks", "[ A ]  ; c\nx=1\n", "A", "x", "2", "[ A ]  ; c\nx=2\n"},
    {"KeysBeforeFirstSectionIgnored", "x=1\n[A]\n", "A", "x", "2", "x=1\n[A]\nx=2\n"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2", "\xEF\xBB\xBF[A]\nx=2\n"},
    {"LineWithoutEqualsIgnored", "[A]\ny=0\njunk\n", "A", "junk", "1", "[A]\ny=0\njunk=1\njunk\n"},
    {"PrefixOfKeyIsNotTheKey", "[A]\nPortX=1\n", "A", "Port", "2", "[A]\nPortX=1\nPort=2\n"},
};

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, SetIniValueTest, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsWritableEntryTest, RejectsWhatCannotBeOneLine) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    bool ok;
  };
  // Each rejected row breaks a single rule, so a failure points at one check. The accepted rows
  // show that a value may be empty or have blanks around it, which a section or key may not.
  const Case cases[] = {
      {"Integration", "Port", "10055", true},
      {"Integration", "NameFilter", " a, b ", true},
      {"Server1", "PreferedAlias", "", true},
      {"A", "k", "x\ny", false},
      {"A", "k", "x\ry", false},
      {"A", "k\n", "v", false},
      {"A\n", "k", "v", false},
      {"A]", "k", "v", false},
      {"", "k", "v", false},
      {" A", "k", "v", false},
      {"A", "", "v", false},
      {"A", "k=x", "v", false},
      {"A", " k", "v", false},
      {"A", "[k", "v", false},
      {"A", ";k", "v", false},
      {"A", "#k", "v", false},
  };
  // The inputs are printed because the rows share one test and have no names.
  for (const auto& c : cases)
    EXPECT_EQ(IsWritableEntry(c.section, c.key, c.value), c.ok) << c.section << "/" << c.key << "/" << c.value;
}

}  // namespace
}  // namespace vlqz::settings
