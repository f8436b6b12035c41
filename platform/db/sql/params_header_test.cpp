/*
 * Checks the header reader on a real template, on a table of small edge cases, and on both trim
 * modes, then the type lookup on a list built by hand. Read() gives the reader's result a form
 * that can be compared, and the table cases all run with kNameAndType. Expected lists often begin
 * with an empty pair, because a line break right after the opening tag ends a first, empty line.
 */
#include "platform/db/sql/params_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vlqz::sql {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// HeaderLine has no equality operator, so its fields are copied into pairs, which GoogleTest can
// compare and print.
Lines Read(std::string_view sql, HeaderTrim trim) {
  Lines out;
  for (const HeaderLine& line : ReadParamsHeader(sql, trim)) out.emplace_back(line.name, line.type);
  return out;
}

// The header of the shipped "items" PUT template, as stored (CR LF lines).
constexpr std::string_view kItemsPut =
    "/* \r\n<Params> \r\nBarcode=ftString\r\nID=ftInteger \r\n</Params> \r\n*/ \r\n\r\n\r\n"
    "UPDATE item \r\nSET    barcode = :Barcode\r\nWHERE itemref = :ID; \r\n\r\n"
    "SELECT Itemref as ID, * FROM item WHERE itemref =:ID;\r\n";

TEST(ReadParamsHeader, ReadsTheTemplateHeader) {
  // The blank after "<Params>" makes a first, empty line.
  const Lines expected{{"", ""}, {"Barcode", "ftString"}, {"ID", "ftInteger"}};
  // Blanks stand just at the line ends here, so both trim modes must agree.
  EXPECT_EQ(Read(kItemsPut, HeaderTrim::kNameAndType), expected);
  EXPECT_EQ(Read(kItemsPut, HeaderTrim::kWholeLine), expected);
}

TEST(ReadParamsHeader, BlanksAroundEqualsDependOnTrim) {
  const std::string_view sql = "/*<params>\n  ID = ftInteger  \n</params>*/";
  EXPECT_EQ(Read(sql, HeaderTrim::kNameAndType), (Lines{{"", ""}, {"ID", "ftInteger"}}));
  // The outer blanks go in this mode too; those next to "=" stay in the name and the type.
  EXPECT_EQ(Read(sql, HeaderTrim::kWholeLine), (Lines{{"", ""}, {"ID ", " ftInteger"}}));
}

struct Case {
  const char* name;
  const char* sql;
  Lines lines;
};

// Prints the short case name on failure, since the SQL texts hold line breaks.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReadParamsHeaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReadParamsHeaderCases, Reads) { EXPECT_EQ(Read(GetParam().sql, HeaderTrim::kNameAndType), GetParam().lines); }

// The lambda turns each case name into part of the test's name, so names must be unique and made
// of letters, digits or underscores. "OnlyALineBreak" pins the splitting rule: the single CR LF
// ends one empty line and starts no second one.
INSTANTIATE_TEST_SUITE_P(
    Header, ReadParamsHeaderCases,
    ::testing::Values(Case{"NoHeader", "SELECT :ID", {}}, Case{"OpenWithoutClose", "/* <Params>\nID=ftInteger */", {}},
                      Case{"CloseBeforeOpen", "/* </Params> <Params>\nID=ftInteger */", {}},
                      Case{"EmptyBetweenTags", "<Params></Params>", {}},
                      Case{"OnlyALineBreak", "<Params>\r\n</Params>", {{"", ""}}},
                      Case{"TagsAnyCase", "<PARAMS>A=ftboolean</pArAmS>", {{"A", "ftboolean"}}},
                      Case{"OnlyFirstTagsCount",
                           "<Params>\nA=ftString\n</Params><Params>\nB=ftString\n</Params>",
                           {{"", ""}, {"A", "ftString"}}},
                      Case{"LoneCrAndLf",
                           "<Params>A=ftString\rB=ftInteger\nC=ftDate</Params>",
                           {{"A", "ftString"}, {"B", "ftInteger"}, {"C", "ftDate"}}},
                      Case{"FirstEqualsSplits", "<Params>A=ft=x</Params>", {{"A", "ft=x"}}},
                      Case{"LineWithoutEquals", "<Params>\nBarcode\n</Params>", {{"", ""}, {"", ""}}},
                      Case{"TabsTrimmed", "<Params>\n\tA\t=\tftString\t\n</Params>", {{"", ""}, {"A", "ftString"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// "Id" and "ID" carry different types, so the answer ftInteger proves that the first line wins.
// The leading empty pair is there for the last check: an empty name must not find it.
TEST(HeaderTypeOf, FirstLineWithTheNameIgnoringCaseWins) {
  const std::vector<HeaderLine> lines{{"", ""}, {"Id", "ftInteger"}, {"ID", "ftString"}, {"Barcode", "ftString"}};
  EXPECT_EQ(HeaderTypeOf(lines, "id"), "ftInteger");
  EXPECT_EQ(HeaderTypeOf(lines, "BARCODE"), "ftString");
  EXPECT_EQ(HeaderTypeOf(lines, "Other"), std::nullopt);
  EXPECT_EQ(HeaderTypeOf(lines, ""), std::nullopt);
}

}  // namespace
}  // namespace vlqz::sql
