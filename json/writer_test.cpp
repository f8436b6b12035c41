/*
 * Checks the JSON writer and reader, alone and as a round trip. The writer tests compare exact
 * output; the round trips parse a text with ParseJSON and write it back with ToJSONText. The
 * reader tests cover which texts are refused, how repeated names are found and how numbers are
 * stored.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace vlqz::json {
namespace {

TEST(JSONWriter, EscapesExactlyTheWritersCharacters) {
  // Bytes 1, 11 and 31 must pass unchanged, although 11 lies among the escaped codes.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a/b", "a\\/b"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string_view("\x01\x0b\x1f", 3), std::string_view("\x01\x0b\x1f", 3)},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendEscaped(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JSONWriter, CompactWithRepeatedNamesInOrder) {
  std::string out;
  JSONWriter w(out);
  w.StartArray();
  w.StartObject();
  w.Key("b");
  w.Int(-3);
  w.Key("a");
  w.Bool(true);
  w.Key("a");
  w.Null();
  w.Key("s/");
  w.String("x");
  w.Key("arr");
  w.StartArray();
  w.Raw("1.5");
  w.Bool(false);
  w.StartObject();
  w.EndObject();
  w.EndArray();
  w.EndObject();
  // Needs a comma after the closed object, which shows that ending a container brings back its
  // parent's state.
  w.StartArray();
  w.EndArray();
  w.EndArray();
  EXPECT_EQ(out, R"([{"b":-3,"a":true,"a":null,"s\/":"x","arr":[1.5,false,{}]},[]])");
}

TEST(JSONWriter, WritesParsedValuesBack) {
  const char* text = R"({"a":1,"a":-2,"big":18446744073709551615,"f":1.5,"e":1e20,)"
                     R"("s":"x\/y\u00e9","n":null,"t":[true,false,{}]})";
  auto doc = ParseJSON(text);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(ToJSONText(*doc),
            "{\"a\":1,\"a\":-2,\"big\":18446744073709551615,\"f\":1.5,\"e\":1E20,"
            "\"s\":\"x\\/y\xc3\xa9\",\"n\":null,\"t\":[true,false,{}]}");
}

TEST(JSONWriter, DeepNestingNeedsNoRecursion) {
  // With brackets alone the output must equal the input; both the parse and the write have to keep
  // their open containers off the call stack.
  const std::size_t depth = 200000;
  std::string text(depth, '[');
  text.append(depth, ']');
  auto doc = ParseJSON(text);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(ToJSONText(*doc), text);
}

TEST(JSONReader, RejectsInvalidUtf8AndTrailingText) {
  EXPECT_EQ(ParseJSON("{\"a\":\"caf\xe9\"}"), nullptr);
  EXPECT_EQ(ParseJSON("{} x"), nullptr);
  EXPECT_EQ(ParseJSON(""), nullptr);
  EXPECT_NE(ParseJSON(" {\"a\":\"caf\xc3\xa9\"} "), nullptr);
}

TEST(JSONReader, FirstMemberFindsTheFirstOfRepeatedNames) {
  auto doc = ParseJSON(R"({"k":1,"K":2,"k":3})");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(FirstMember(*doc, "k")->GetInt(), 1);
  EXPECT_EQ(FirstMember(*doc, "K")->GetInt(), 2);
  EXPECT_EQ(FirstMember(*doc, "x"), nullptr);
}

TEST(JSONReader, ValueTextOfEachKind) {
  auto doc = ParseJSON(R"(["s",12,-1.25,true,false,null,{},[]])");
  ASSERT_NE(doc, nullptr);
  const auto& a = *doc;
  EXPECT_EQ(ValueText(a[0]), "s");
  EXPECT_EQ(ValueText(a[1]), "12");
  EXPECT_EQ(ValueText(a[2]), "-1.25");
  EXPECT_EQ(ValueText(a[2], ","), "-1,25");
  EXPECT_EQ(ValueText(a[3]), "true");
  EXPECT_EQ(ValueText(a[4]), "false");
  // Null and containers give the same empty text as an empty string would.
  EXPECT_EQ(ValueText(a[5]), "");
  EXPECT_EQ(ValueText(a[6]), "");
  EXPECT_EQ(ValueText(a[7]), "");
}

}  // namespace
}  // namespace vlqz::json

namespace vlqz::json {
namespace {

TEST(JSONReader, NumbersReadExactly) {
  auto doc = ParseJSON(
      "[0e133,-0.0,0.1,9223372036854775807,-9223372036854775808,"
      "18446744073709551616,1e-400,2.5e+3]");
  ASSERT_NE(doc, nullptr);
  const auto& a = *doc;
  EXPECT_EQ(a[0].GetDouble(), 0.0);
  // Read as an integer, -0.0 would lose its minus sign.
  EXPECT_TRUE(a[1].IsDouble());
  EXPECT_EQ(a[2].GetDouble(), 0.1);
  EXPECT_EQ(a[3].GetInt64(), INT64_MAX);
  EXPECT_EQ(a[4].GetInt64(), INT64_MIN);
  // This is one more than uint64 can hold, so it is stored as a double.
  EXPECT_EQ(a[5].GetDouble(), 18446744073709551616.0);
  EXPECT_EQ(a[6].GetDouble(), 0.0);
  EXPECT_EQ(a[7].GetDouble(), 2500.0);
  // One number too large for a double makes the whole text fail; 01 fails because JSON allows no
  // leading zero.
  EXPECT_EQ(ParseJSON("[1e400]"), nullptr);
  EXPECT_EQ(ParseJSON("[01]"), nullptr);
}

}  // namespace
}  // namespace vlqz::json
