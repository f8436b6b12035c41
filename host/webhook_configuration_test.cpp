/*
 * Checks that settings written into a temporary folder come back as the expected post, listener,
 * signing, retry and history options. Each case makes its own folder, opens Settings on it, writes
 * keys as plain text and calls one or more readers. Tables run good, out-of-range and non-numeric
 * texts through the same reader. The numeric defaults are written out here instead of taken from
 * the constants, so changing a default means changing these tests too.
 */
#include "host/webhook_configuration.h"

#include <gtest/gtest.h>

#include "base/scrambler.h"
#include "base/test_folder.h"

namespace vlqz::host {
namespace {

using std::chrono::milliseconds;

// Nothing is written to the folder, so the read has to succeed without any section. The 10 s and
// 30 s defaults compare as 10000 and 30000 ms.
TEST(PostOptionsTest, DefaultsWithoutASection) {
  vlqz::testing::TestFolder folder;
  webhooks::PostOptions options = ReadPostOptions(settings::Settings::InFolder(folder.path()));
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
  // "0" and "-5" are read as numbers and replaced by the check for values below 1, while "abc" is
  // no number and gets the fallback. The "2" for VerifyPeer shows that any number but 0 turns the
  // check on.
  const Case cases[] = {
      {"3", "7", "0", 3000, 7000, false},
      {"0", "-5", "1", 10000, 30000, true},  // not a usable time-out: defaults
      {"abc", "12", "2", 10000, 12000, true},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps one row's keys from showing up in the next.
    vlqz::testing::TestFolder folder;
    auto settings = settings::Settings::InFolder(folder.path());
    settings.file().WriteString("WebHooks", "ConnectTimeout", c.connect);
    settings.file().WriteString("WebHooks", "Timeout", c.total);
    settings.file().WriteString("WebHooks", "VerifyPeer", c.verify);
    webhooks::PostOptions options = ReadPostOptions(settings);
    EXPECT_EQ(options.connect_timeout, milliseconds(c.connect_ms)) << c.connect;
    EXPECT_EQ(options.timeout, milliseconds(c.total_ms)) << c.total;
    EXPECT_EQ(options.verify_peer, c.verify_peer) << c.verify;
  }
}

}  // namespace
}  // namespace vlqz::host

namespace vlqz::host {
namespace {

TEST(ListenerOptionsTest, ReadsTheServerSectionAndTheServiceLogin) {
  vlqz::testing::TestFolder folder;
  auto settings = settings::Settings::InFolder(folder.path());
  // The values are the address, the port, the server name and the alias, in that order.
  settings.SetServer(2, settings::ServerSettings{"10.0.0.5", 16001, "FenwoldQZ", "Depot"});
  settings.file().WriteString("Database", "ServiceLoginPassword", "{PW}");
  // Written as blank, not left out, to reach the second fallback of the test URL.
  settings.file().WriteString("WebHooks", "TestURL", "");
  webhooks::ListenerOptions o = ReadListenerOptions(settings, 2);
  EXPECT_EQ(o.section, "Server2");
  EXPECT_TRUE(o.complete);
  EXPECT_EQ(o.alias, "Depot");
  EXPECT_EQ(o.connect.server_name, "FenwoldQZ@10.0.0.5");
  EXPECT_EQ(o.connect.port, 16001);
  EXPECT_EQ(o.connect.user_name, "Client_Authentication");
  EXPECT_EQ(o.connect.password, "{PW}");
  // No embedded folder is set, so this is its default place below the settings folder.
  EXPECT_EQ(o.engine.embedded_folder, folder.path() / "Databases");
  EXPECT_EQ(o.post.log_category, "WebHooks");
  EXPECT_EQ(o.test_url, webhooks::kDefaultTestUrl);  // empty falls back
  EXPECT_EQ(o.check_interval, std::chrono::milliseconds(500));
  // A section without its alias leaves the listener idle.
  EXPECT_FALSE(ReadListenerOptions(settings, 3).complete);
}

TEST(SigningSecretsTest, ReadScrambledForEveryUrlAndPerUrl) {
  vlqz::testing::TestFolder folder;
  auto settings = settings::Settings::InFolder(folder.path());
  // Both pointers are followed before any secret exists, so this also checks that neither is null.
  EXPECT_TRUE(ReadSigningSecrets(settings)->empty());
  EXPECT_TRUE(ReadPostOptions(settings).signing->empty());

  // Scrambles with the start key the reader will use; under another key the text would not come
  // back as a secret.
  const auto scrambled = [&](const std::string& plain) {
    return PasswordScrambler::Encrypt(plain, settings.ScramblerStartKey());
  };
  settings.file().WriteString("WebHooks", "SigningSecret", scrambled("whsec_QUJD"));
  settings.file().WriteString("WebHookSecrets", "https://receiver.test/hook", scrambled("whsec_WFla"));
  auto secrets = ReadSigningSecrets(settings);
  ASSERT_TRUE(secrets->every_url);
  // The key bytes are the decoded Base64 after "whsec_": "QUJD" gives "ABC" and "WFla" gives
  // "XYZ".
  EXPECT_EQ(secrets->every_url->bytes, "ABC");
  EXPECT_EQ(secrets->For("https://receiver.test/hook")->bytes, "XYZ");
  // A URL without an entry of its own gets the secret meant for every URL.
  EXPECT_EQ(secrets->For("https://elsewhere.test/")->bytes, "ABC");
  // The listener's message ids name the database its rows come from.
  settings.file().WriteString("Server1", "TCPIPAddress", "10.0.0.5");
  settings.file().WriteString("Server1", "PreferedAlias", "Main");
  // TCPIPPort was never written, so the 16000 in the message source is the default port.
  EXPECT_EQ(ReadListenerOptions(settings, 1).post.message_source, "10.0.0.5:16000/Main");
}

// The error must name the section and key so that the setting can be found, and must not repeat
// the stored value.
TEST(SigningSecretsTest, ASecretThatIsNotOneFailsNamingItsSetting) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // as stored
  };
  // The first row takes the path of the secret for every URL, the second that of a URL's own
  // secret.
  const Case cases[] = {
      {"WebHooks", "SigningSecret", "whsec_QUJD"},  // stored in the clear: unscrambles to rubbish
      {"WebHookSecrets", "https://receiver.test/hook", "41"},
  };
  for (const Case& c : cases) {
    vlqz::testing::TestFolder folder;
    auto settings = settings::Settings::InFolder(folder.path());
    settings.file().WriteString(c.section, c.key, c.value);
    try {
      ReadSigningSecrets(settings);
      // ADD_FAILURE records the failure and goes on to the next row, where FAIL would end the
      // test.
      ADD_FAILURE() << c.section << "/" << c.key << " was accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(c.section) + "/" + c.key), std::string::npos) << e.what();
      // The message does hold "whsec_" as a hint to the format, so the search is for the complete
      // stored value.
      EXPECT_EQ(std::string(e.what()).find(c.value), std::string::npos) << "the stored value is shown: " << e.what();
    }
  }
}

}  // namespace
}  // namespace vlqz::host

namespace vlqz::host {
namespace {

TEST(RetryOptionsTest, ReadsIsolationBackOffAndGivingUp) {
  // A null text means the key is not written at all, which is a different case from a key with an
  // unusable value.
  struct Case {
    const char* isolate;
    const char* max_delay;
    const char* give_up;
    const char* test_first;
    bool isolate_failures;
    int max_delay_s;
    int give_up_s;
    // In milliseconds, while the two numbers before it are in seconds.
    int first_delay_ms;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, true, 300, 0, 1000},  // the defaults
      {"0", "5", "60", "25", false, 5, 60, 25},
      {"1", "0", "-3", "0", true, 300, 0, 1000},  // no usable delay: default; negative: never
      {"abc", "x", "y", "z", true, 300, 0, 1000},
  };
  for (const Case& c : cases) {
    vlqz::testing::TestFolder folder;
    auto settings = settings::Settings::InFolder(folder.path());
    if (c.isolate) settings.file().WriteString("WebHooks", "IsolateFailures", c.isolate);
    if (c.max_delay) settings.file().WriteString("WebHooks", "MaxRetryDelay", c.max_delay);
    if (c.give_up) settings.file().WriteString("WebHooks", "GiveUpAfter", c.give_up);
    if (c.test_first) settings.file().WriteString("WebHooks", "TestRetryDelay", c.test_first);
    const webhooks::RetryOptions o = ReadRetryOptions(settings);
    // The dash stands for a key that was not written.
    EXPECT_EQ(o.isolate_failures, c.isolate_failures) << (c.isolate ? c.isolate : "-");
    EXPECT_EQ(o.max_delay, std::chrono::seconds(c.max_delay_s));
    EXPECT_EQ(o.give_up_after, std::chrono::seconds(c.give_up_s));
    EXPECT_EQ(o.first_delay, std::chrono::milliseconds(c.first_delay_ms)) << (c.test_first ? c.test_first : "-");
  }
}

TEST(HistoryOptionsTest, TheEmbeddedEngineKeepsAFileInTheDataFolderAndPostgresTheAliasDatabase) {
  vlqz::testing::TestFolder folder;
  auto settings = settings::Settings::InFolder(folder.path());
  settings.SetServer(1, settings::ServerSettings{"10.0.0.5", 5433, "FenwoldQZ", "Depot"});
  settings.file().WriteString("Database", "ServiceLoginPassword", "{PW}");

  // No Engine key has been written yet, so this read takes the SQLite branch.
  webhooks::HistoryOptions embedded = ReadHistoryOptions(settings, 1);
  EXPECT_EQ(embedded.kind, webhooks::HistoryOptions::Kind::kSqlite);
  EXPECT_EQ(embedded.sqlite_file, folder.path() / "webhook_history.sqlite");  // not in "Databases"
  EXPECT_EQ(embedded.days, 14);

  // The same settings object is read again after these writes, so the two results differ only
  // through the keys set here.
  settings.file().WriteString("Database", "Engine", "PostgreSQL");
  settings.file().WriteString("Database", "PgSslMode", "require");
  settings.file().WriteString("WebHooks", "HistoryDays", "3");
  webhooks::HistoryOptions pg = ReadHistoryOptions(settings, 1);
  EXPECT_EQ(pg.kind, webhooks::HistoryOptions::Kind::kPostgres);
  EXPECT_EQ(pg.pg.host, "10.0.0.5");
  EXPECT_EQ(pg.pg.port, 5433);
  EXPECT_EQ(pg.pg.database, "Depot");
  EXPECT_EQ(pg.pg.user, "Client_Authentication");
  EXPECT_EQ(pg.pg.password, "{PW}");
  EXPECT_EQ(pg.pg.ssl_mode, "require");
  EXPECT_EQ(pg.days, 3);
}

}  // namespace
}  // namespace vlqz::host
