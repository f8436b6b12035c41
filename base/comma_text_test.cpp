/*
 * Checks comma text in both directions with tables of texts and items: splitting first, then
 * joining and splitting the joined text again.
 */
#include "base/comma_text.h"

#include <gtest/gtest.h>

namespace vlqz {
namespace {

using Items = std::vector<std::string>;

// One pair serves both ways: the split test reads it from text to items, the join test from items
// to text.
struct SplitCase {
  std::string text;
  Items items;
};

TEST(CommaTextTest, SplitsOnCommasAndBlanksKeepingQuotedItemsWhole) {
  const SplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"qzapi", {"qzapi"}},
      {"qzapi,admin", {"qzapi", "admin"}},
      {"qzapi admin", {"qzapi", "admin"}},
      {" qzapi ,  admin ", {"qzapi", "admin"}},
      {"qzapi,\"John Smith\"", {"qzapi", "John Smith"}},
      {"\"a,b\",\"say \"\"hi\"\"\"", {"a,b", "say \"hi\""}},
      {"\"\",x", {"", "x"}},
      {"x,", {"x", ""}},
      {"\"unterminated", {"unterminated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.items) << "text: " << c.text;
}

TEST(CommaTextTest, JoinQuotesOnlyWhatWouldNotReadBack) {
  // Only texts in the form the writer produces fit here: "qzapi admin" splits well, but its items
  // would be joined as "qzapi,admin".
  const SplitCase cases[] = {
      {"", {}},       {"qzapi", {"qzapi"}},         {"qzapi,\"John Smith\"", {"qzapi", "John Smith"}},
      {"\"\"", {""}}, {"a,\"\",b", {"a", "", "b"}}, {"\"a,b\",\"say \"\"hi\"\"\"", {"a,b", "say \"hi\""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinCommaText(c.items), c.text);
    EXPECT_EQ(SplitCommaText(JoinCommaText(c.items)), c.items) << "text: " << c.text;
  }
}

}  // namespace
}  // namespace vlqz
