/*
 * Checks the form and distinctness of GUIDs from both generators, and which texts NormalizeGuid
 * and IsBracedGuid accept.
 */
#include "base/guid.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace vlqz {
namespace {

TEST(GuidTest, NewGuidsAreBracedUpperCaseVersion4AndDistinct) {
  // Both generators have the same signature, so one loop holds them to the same rules.
  for (auto make : {&NewGuid, &NewIdentifierGuid}) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
      std::string g = make();
      ASSERT_TRUE(IsBracedGuid(g)) << g;
      // A GUID equal to its own normal form is already in upper case.
      EXPECT_EQ(g, *NormalizeGuid(g));
      // Index 0 is the brace and 9 and 14 are dashes, so 15 starts the third group and 20, after
      // the dash at 19, the fourth.
      EXPECT_EQ(g[15], '4');
      EXPECT_NE(std::string("89AB").find(g[20]), std::string::npos) << g;  // RFC 4122 variant
      seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 1000u);
  }
}

// Each thread fills its own set, and the sets are compared only after both joins, so no lock is
// needed.
TEST(GuidTest, IdentifierGuidsOfDifferentThreadsDiffer) {
  std::set<std::string> first, second;
  std::thread a([&] {
    for (int i = 0; i < 1000; ++i) first.insert(NewIdentifierGuid());
  });
  std::thread b([&] {
    for (int i = 0; i < 1000; ++i) second.insert(NewIdentifierGuid());
  });
  a.join();
  b.join();
  for (const auto& g : first) EXPECT_EQ(second.count(g), 0u) << g;
}

TEST(GuidTest, Normalize) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: not a GUID
  } cases[] = {
      {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF", nullptr},
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FG}", nullptr},
      {"{6F9619FF8B86-D011-B42D-00C04FC964FF0}", nullptr},
      {"1 OR 1=1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = NormalizeGuid(c.in);
    if (c.out) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.out);
    } else {
      EXPECT_FALSE(got.has_value()) << c.in;
    }
  }
  // NormalizeGuid accepts this form without braces; IsBracedGuid must not.
  EXPECT_FALSE(IsBracedGuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
}

}  // namespace
}  // namespace vlqz
