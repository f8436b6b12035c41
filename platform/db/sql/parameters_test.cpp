/*
 * Checks ListParameters() against a table of SQL texts, each paired with the names it must return;
 * one parameterized test runs per entry.
 */
#include "platform/db/sql/parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/test_case_name.h"

namespace vlqz::sql {
namespace {

using Names = std::vector<std::string>;

struct Case {
  const char* sql;
  Names names;
};

// gtest finds this by argument-dependent lookup, so it must stay in Case's namespace. The
// std::string copy prints the text without the pointer address a const char* would add.
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.sql)); }

class ListParametersCases : public ::testing::TestWithParam<Case> {};

TEST_P(ListParametersCases, ListsInOrderOfFirstAppearance) {
  // Vector equality makes order, count and letter case matter: {"ID"} would fail where {"Id"} is
  // expected.
  EXPECT_EQ(ListParameters(GetParam().sql), GetParam().names) << GetParam().sql;
}

// In "SELECT : a, :1" neither colon starts a parameter: a space follows the first, a digit the
// second.
INSTANTIATE_TEST_SUITE_P(
    Dialect, ListParametersCases,
    ::testing::Values(Case{"SELECT 1", {}}, Case{"SELECT * FROM t WHERE a = :B AND b = :A", {"B", "A"}},
                      // Case-insensitive de-duplication keeps the first spelling.
                      Case{"UPDATE t SET x = :Id; SELECT * FROM t WHERE id =:ID AND y = :id", {"Id"}},
                      // Strings, quoted identifiers and comments hold no parameters.
                      Case{"SELECT ':a', \":b\" /* :c */ -- :d\n FROM t WHERE e = :e", {"e"}},
                      // "::" is a cast operator, not a parameter marker.
                      Case{"SELECT a::int, :x::text FROM t", {"x"}}, Case{"SELECT : a, :1", {}},
                      Case{"VALUES (:UserID, :NotificationToken, :DeviceID); SELECT :DeviceID",
                           {"UserID", "NotificationToken", "DeviceID"}}),
    [](const auto& info) { return vlqz::testing::CaseNameFromText(info.index, info.param.sql); });

}  // namespace
}  // namespace vlqz::sql
