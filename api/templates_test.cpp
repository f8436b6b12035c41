/*
 * Pins the shipped templates to their expected names, line counts and edge lines, and checks the
 * parser on small texts of its own. The first test reads the compiled-in set through Shipped, so
 * an edit to a shipped template can require an edit to its table. The second calls ParseTemplates
 * directly and covers both accepted and refused input.
 */
#include "api/templates.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vlqz::api {
namespace {

TEST(ShippedTemplatesTest, EveryTemplateHasItsStoredLines) {
  struct Case {
    const TemplateHolder& holder;
    const char* name;
    std::size_t lines;
    // A null `first` or `last` means that line is not compared; the line count is checked for
    // every row.
    const char* first;
    const char* last;
  };
  const ShippedTemplates& t = Shipped();
  const Case cases[] = {
      {t.Get, "Item", 11, "SELECT Item.Barcode,", "WHERE Item.Itemref = 123  "},
      {t.Get, "Items", 1, " SELECT ItemRef as ID, Barcode as Barcode FROM \"item\"", nullptr},
      {t.Get, "MasterCategories", 1, nullptr, nullptr},
      {t.Get, "mobiledevice", 1, "SELECT Idx as ID, *  FROM MobileDevices WHERE DeviceID = :DeviceID", nullptr},
      {t.Get, "Companies", 1, nullptr, nullptr},
      {t.Get, "CompanyContacts", 8, nullptr, " Company = :CompanyID"},
      {t.Get, "People", 1, nullptr, nullptr},
      {t.Get, "Company", 45, "SELECT", "CompanyCounter = :CompanyID"},
      {t.Get, "Person", 20, "SELECT", "NameCounter = :ID"},
      {t.Put, "items", 13, "/* ", "SELECT Itemref as ID, * FROM item WHERE itemref =:ID;"},
      {t.Put, "mobiledevice", 13, "/*", nullptr},
      {t.Put, "company", 88, "/*", "SELECT CompanyCounter as ID, * from Company WHERE CompanyCounter = :ID"},
      {t.Put, "person", 38, "/*", "SELECT NameCounter as ID, * from Name2  WHERE NameCounter = :ID"},
      {t.Post, "items", 11, "/* ",
       "SELECT Itemref as ID, * FROM item WHERE itemref = (SELECT LASTAUTOINC FROM #dummy);"},
      {t.Post, "mobiledevice", 13, "/*", nullptr},
      {t.Post, "company", 3, "insert into company (companyname) VALUES ('New');", nullptr},
      {t.Post, "person", 3, "insert into name2 (FORENAME) VALUES ('New');", nullptr},
  };
  // These totals equal the number of table rows per holder, so a template added to the shipped
  // text fails here until the totals, and with them the table, are brought up to date.
  EXPECT_EQ(t.Get.items().size(), 9u);
  EXPECT_EQ(t.Put.items().size(), 4u);
  EXPECT_EQ(t.Post.items().size(), 4u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TemplateHolder::Item* item = nullptr;
    // Compares the exact spelling, unlike Contains and Text, so a change of case in a shipped name
    // also fails.
    for (const auto& i : c.holder.items())
      if (i.name == c.name) item = &i;
    // Has to be an ASSERT, because the lines below dereference `item`.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->lines.size(), c.lines);
    if (c.first) {
      EXPECT_EQ(item->lines.front(), c.first);
    }
    if (c.last) {
      EXPECT_EQ(item->lines.back(), c.last);
    }
  }
  // Empty lines inside a template are kept.
  EXPECT_EQ(t.Put.items()[0].lines[6], "");
  EXPECT_EQ(t.Put.items()[0].lines[7], "");
}

TEST(ParseTemplatesTest, ReadsBlocksAndRefusesMalformedHeaders) {
  // The note and the empty line before the first header are skipped. The empty line after "x "
  // belongs to block "A b", whose text therefore has two lines, and the trailing blank of "x "
  // survives.
  ShippedTemplates t = ParseTemplates("# note\n\n@@ GET A b\nx \n\n@@ POST C\ny");
  ASSERT_EQ(t.Get.items().size(), 1u);
  EXPECT_EQ(t.Get.items()[0].name, "A b");
  EXPECT_EQ(t.Get.Text("a B"), "x \r\n\r\n");
  EXPECT_EQ(t.Post.Text("c"), "y\r\n");
  EXPECT_TRUE(t.Put.items().empty());

  // In order: an unknown method, no name, no blank after "@@", an empty name, text before the
  // first block, and a name repeated in another case. The last one is thrown by Add when the end
  // of the text closes the second block.
  for (const char* bad :
       {"@@ DELETE A\nx", "@@ GET\nx", "@@GET A\nx", "@@ GET \nx", "SELECT 1\n@@ GET A\n", "@@ GET A\n@@ GET a\n"}) {
    EXPECT_THROW(ParseTemplates(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace vlqz::api
