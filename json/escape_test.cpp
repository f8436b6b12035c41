/*
 * Pins the JSON escapings by comparing whole output strings, so one changed backslash or a
 * lower-case hex digit fails. The first two tests cover a single escaping; the last covers the
 * one-pass form, whose expected texts carry the extra backslashes of the writer's escaping.
 */
#include "json/escape.h"

#include <gtest/gtest.h>

namespace vlqz::json {
namespace {

// The 0xF0 row is U+1F600: less 0x10000 it leaves 0xF600, whose upper bits 0x3D give D83D and
// lower ten bits 0x200 give DE00. The row with the zero byte passes its length, because a
// string_view built from the bare literal would end at that byte.
TEST(EscapeJSON, ReplacesEachCodeUnit) {
  const struct {
    std::string_view in, no_crlf, with_crlf;
  } cases[] = {
      {"a\r\nb", "a    b", "a\\r\\nb"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \\\"hi\\\""},
      {"a/b\\c", "a\\/b\\\\c", "a\\/b\\\\c"},
      {"\b\t\f", "\\b\\t\\f", "\\b\\t\\f"},
      {std::string_view("\0\x1f\x7f", 3), "\\u0000\\u001F\x7f", "\\u0000\\u001F\x7f"},
      {"caf\xc3\xa9", "caf\\u00E9", "caf\\u00E9"},
      {"\xe2\x82\xac", "\\u20AC", "\\u20AC"},
      {"\xf0\x9f\x98\x80", "\\uD83D\\uDE00", "\\uD83D\\uDE00"},
      {"bad\xff", "bad\\u00FF", "bad\\u00FF"},
  };
  // Both flags run on each row, but only the row with CR and LF expects different texts.
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeJSON(c.in, true), c.no_crlf) << c.in;
    EXPECT_EQ(EscapeJSON(c.in, false), c.with_crlf) << c.in;
  }
}

TEST(ValueEscape, LeavesTheDoubleQuoteAlone) {
  EXPECT_EQ(ValueEscape("a/b"), "a\\/b");
  EXPECT_EQ(ValueEscape("a\"b"), "a\"b");
  EXPECT_EQ(ValueEscape("caf\xc3\xa9"), "caf\\u00E9");
  EXPECT_EQ(ValueEscape("x\ny\x01"), "x\\ny\\u0001");
  EXPECT_EQ(ValueEscape("\\"), "\\\\");
}

TEST(ValueEscape, WriterPassMatchesEscapingTwice) {
  // a/b leaves as a, backslash x3, solidus, b; é as \\u00E9; " as \".
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"a/b", "a\\\\\\/b"},         {"\xc3\xa9", "\\\\u00E9"}, {"\"", "\\\""},
      {"\\", "\\\\\\\\"},           {"\t", "\\\\t"},           {std::string_view("\x02", 1), "\\\\u0002"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendValueEscapedForWriter(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
}  // namespace vlqz::json
