/*
 * Checks how ReadPostOptions fills the two time-outs and the certificate switch, first with
 * nothing written and then from raw strings in the section. Every case works in a folder of its
 * own, so no value carries over to the next.
 */
#include "webhooks/delivery/post_options.h"

#include <gtest/gtest.h>

#include "host/settings/test_folder.h"

namespace vlqz::webhooks {
namespace {

using std::chrono::milliseconds;

TEST(PostOptionsTest, DefaultsWithoutASection) {
  vlqz::testing::TestFolder folder;
  PostOptions options = ReadPostOptions(settings::Settings::InFolder(folder.path()));
  EXPECT_EQ(options.connect_timeout, milliseconds(10000));
  EXPECT_EQ(options.timeout, milliseconds(30000));
  EXPECT_TRUE(options.verify_peer);
}

TEST(PostOptionsTest, ReadsTheWebHooksSection) {
  struct Case {
    const char* connect;
    const char* total;
    const char* verify;
    int connect_ms;
    int total_ms;
    bool verify_peer;
  };
  // Seconds go in and milliseconds come out, so "3" is expected as 3000. Text that is no number,
  // "abc", is expected to give the default of 10000, and VerifyPeer "2" counts as on because only
  // 0 turns it off.
  const Case cases[] = {
      {"3", "7", "0", 3000, 7000, false},
      {"0", "-5", "1", 10000, 30000, true},  // not a usable time-out: defaults
      {"abc", "12", "2", 10000, 12000, true},
  };
  for (const auto& c : cases) {
    vlqz::testing::TestFolder folder;
    auto settings = settings::Settings::InFolder(folder.path());
    settings.file().WriteString("WebHooks", "ConnectTimeout", c.connect);
    settings.file().WriteString("WebHooks", "Timeout", c.total);
    settings.file().WriteString("WebHooks", "VerifyPeer", c.verify);
    PostOptions options = ReadPostOptions(settings);
    EXPECT_EQ(options.connect_timeout, milliseconds(c.connect_ms)) << c.connect;
    EXPECT_EQ(options.timeout, milliseconds(c.total_ms)) << c.total;
    EXPECT_EQ(options.verify_peer, c.verify_peer) << c.verify;
  }
}

}  // namespace
}  // namespace vlqz::webhooks
