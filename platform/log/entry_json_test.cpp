/*
 * Checks the JSON form of log entries by writing them with EntryToJson and reading them back with
 * EntryFromJson. Exact string comparisons pin the key order and spelling, while the escaping test
 * parses with rapidjson directly, so that a mistake shared by writer and reader cannot hide.
 * Handwritten lines cover the input that the reader must refuse.
 */
#include "platform/log/entry_json.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace vlqz::log {
namespace {

TEST(EntryJsonTest, WritesTheSixKeysAndReadsThemBack) {
  Entry entry{"2024-05-01T13:45:10.123", 4242, "WebHooks", "Looking in", "/var/lib/x", Level::kWarning};
  std::string line = EntryToJson(entry);
  EXPECT_EQ(line, R"({"time":"2024-05-01T13:45:10.123","thread":4242,"category":"WebHooks",)"
                  R"("label":"Looking in","value":"/var/lib/x","level":"warning"})");
  auto back = EntryFromJson(line);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->time, entry.time);
  EXPECT_EQ(back->thread, entry.thread);
  EXPECT_EQ(back->category, entry.category);
  EXPECT_EQ(back->label, entry.label);
  EXPECT_EQ(back->value, entry.value);
  EXPECT_EQ(back->level, entry.level);
}

TEST(EntryJsonTest, EscapesEveryTextSoTheLineStaysOneValidObject) {
  struct Case {
    std::string value;
    std::string expected_back;
  };
  // Each invalid byte gets its own U+FFFD. In "cut \xE2\x82" the lead byte lacks its third byte
  // and is replaced alone, then 0x82 cannot start a sequence and is replaced too: two marks, not
  // one.
  const Case cases[] = {
      {"say \"hi\"", "say \"hi\""},
      {"C:\\path\\file", "C:\\path\\file"},
      {"two\nlines\r\n", "two\nlines\r\n"},
      {std::string("nul\0tab\t", 8), std::string("nul\0tab\t", 8)},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The same text goes into label and value, so both fields are checked for escaping.
    std::string line = EntryToJson({"t", 1, "General", c.value, c.value, Level::kInfo});
    // The viewer splits its input at newlines, so a raw one inside a text would cut the object in
    // two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    rapidjson::Document doc;
    // By default rapidjson does not check the encoding of strings; this flag makes invalid UTF-8 a
    // parse error.
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
    ASSERT_FALSE(doc.HasParseError());
    // The explicit length keeps what follows an embedded NUL, which the "nul" case needs.
    std::string value(doc["value"].GetString(), doc["value"].GetStringLength());
    EXPECT_EQ(value, c.expected_back);
    EXPECT_EQ(std::string(doc["label"].GetString(), doc["label"].GetStringLength()), c.expected_back);
  }
}

TEST(EntryJsonTest, RejectsLinesThatAreNotEntries) {
  // The last three are valid JSON objects that each break one rule: no level, thread as a string,
  // value as a number.
  const char* lines[] = {
      "",
      "not json",
      "[1,2]",
      R"({"time":"t","thread":1,"category":"c","label":"l","value":"v"})",
      R"({"time":"t","thread":"1","category":"c","label":"l","value":"v","level":"info"})",
      R"({"time":"t","thread":1,"category":"c","label":"l","value":5,"level":"info"})",
  };
  for (const char* line : lines) EXPECT_FALSE(EntryFromJson(line).has_value()) << line;
}

TEST(EntryJsonTest, ARequestIdTravelsAsASeventhKeyOnlyWhenSet) {
  Entry entry{"t", 1, "Access", "Request", "v", Level::kInfo, "0123456789abcdef"};
  const std::string line = EntryToJson(entry);
  EXPECT_EQ(line, R"({"time":"t","thread":1,"category":"Access","label":"Request","value":"v","level":"info",)"
                  R"("request_id":"0123456789abcdef"})");
  auto back = EntryFromJson(line);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->request_id, "0123456789abcdef");
  // An empty id leaves the key out altogether, and reading such a line gives an empty id again.
  entry.request_id.clear();
  EXPECT_EQ(EntryToJson(entry).find("request_id"), std::string::npos);
  EXPECT_EQ(EntryFromJson(EntryToJson(entry))->request_id, "");
  // The key may be absent, but a present one of the wrong type rejects the whole entry.
  EXPECT_FALSE(EntryFromJson(R"({"time":"t","thread":1,"category":"c","label":"l","value":"v","level":"info",)"
                             R"("request_id":7})")
                   .has_value());
}

TEST(EntryJsonTest, LevelNamesMapBothWays) {
  // An unknown name reads as info, so a broken mapping would show up in the other levels, not in
  // kInfo.
  for (Level level : {Level::kTrace, Level::kDebug, Level::kInfo, Level::kWarning, Level::kError, Level::kCritical}) {
    auto back = EntryFromJson(EntryToJson({"t", 1, "c", "l", "v", level}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->level, level);
  }
}

}  // namespace
}  // namespace vlqz::log
