/*
 * Runs ResponseText over a table of Content-Type values and compares the resulting bytes exactly.
 */
#include "webhooks/delivery/response_text.h"

#include <gtest/gtest.h>

namespace vlqz::webhooks {
namespace {

struct Case {
  const char* content_type;
  std::string body;
  std::string text;
};

TEST(ResponseTextTest, ReadsTheBodyInItsCharacterSet) {
  // The Latin-1 row includes 0xFF, the highest byte, which must become C3 BF. The windows-1252 row
  // has the same 0xE9 as the row for latin1 but must keep it as a single byte.
  const Case cases[] = {
      {"", "caf\xC3\xA9", "caf\xC3\xA9"},                                          // undeclared: UTF-8
      {"application/json; charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},           // UTF-8 unchanged
      {"text/plain; charset=ISO-8859-1", "caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF"},  // Latin-1 to UTF-8
      {"text/plain;charset=\"latin1\"", "\xE9", "\xC3\xA9"},
      {"text/plain; charset=us-ascii; format=flowed", "ok", "ok"},
      {"text/plain; charset=windows-1252", "\xE9", "\xE9"},  // unknown: as it came
  };
  for (const auto& c : cases) EXPECT_EQ(ResponseText(c.body, c.content_type), c.text) << c.content_type;
}

}  // namespace
}  // namespace vlqz::webhooks
