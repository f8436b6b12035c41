/*
 * Turns the settings file into the option structs a web hook listener runs on. ReadListenerOptions
 * is the root: it reads the server section and the engine options, then gathers the post, retry
 * and history options through the other readers, and the post options bring the signing secrets
 * with them. The readers keep no state; each works only from the Settings object it is given.
 * Time-outs that make no sense fall back to a default, while a bad signing secret throws and so
 * ends the whole read.
 */
#include "host/webhook_configuration.h"

#include <algorithm>

#include "base/error.h"
#include "base/scrambler.h"
#include "base/text.h"
#include "host/settings/engine_settings.h"
#include "webhooks/listener/trigger_log_listener.h"

namespace vlqz::host {

namespace {

constexpr char kTestUrlKey[] = "TestURL";
constexpr char kTestCheckIntervalKey[] = "TestCheckInterval";
constexpr char kTestRetryDelayKey[] = "TestRetryDelay";

// The fallback serves a missing key and also a value below 1: "-5" with a fallback of 30 gives 30
// s, held as 30000 ms.
std::chrono::milliseconds Seconds(const settings::Settings& settings, const char* key, int fallback) {
  int value = settings.file().ReadInteger(kWebHooksSection, key, fallback);
  if (value < 1) value = fallback;
  return std::chrono::seconds(value);
}

constexpr char kSigningSecretKey[] = "SigningSecret";

// Decrypting uses the start key of these same settings, so the text must have been scrambled with
// that key. The error carries only `where`, the section and key, and never the stored value.
webhooks::SigningKey ScrambledSecret(const settings::Settings& settings, const std::string& scrambled,
                                     const std::string& where) {
  std::optional<webhooks::SigningKey> key =
      webhooks::ParseSigningSecret(PasswordScrambler::Decrypt(scrambled, settings.ScramblerStartKey()));
  // Posting unsigned where a signature was asked for would fail every
  // receiver's check silently; refuse instead.
  if (!key) throw Error(where + " is not a scrambled web hook signing secret (whsec_...)");
  return *key;
}

}  // namespace

// One bad secret fails the whole read: the throw leaves before the return, so no caller gets only
// part of the secrets.
std::shared_ptr<const webhooks::SigningSecrets> ReadSigningSecrets(const settings::Settings& settings) {
  auto secrets = std::make_shared<webhooks::SigningSecrets>();
  const std::string every = settings.file().ReadString(kWebHooksSection, kSigningSecretKey, "");
  if (!every.empty())
    secrets->every_url = ScrambledSecret(settings, every, std::string(kWebHooksSection) + "/" + kSigningSecretKey);
  for (const auto& [url, scrambled] : settings.file().ReadSection(kWebHookSecretsSection)) {
    // An empty value gives the URL no entry of its own instead of raising an error.
    if (scrambled.empty()) continue;
    secrets->by_url.emplace(url, ScrambledSecret(settings, scrambled, std::string(kWebHookSecretsSection) + "/" + url));
  }
  return secrets;
}

webhooks::PostOptions ReadPostOptions(const settings::Settings& settings) {
  webhooks::PostOptions options;
  options.connect_timeout = Seconds(settings, "ConnectTimeout", webhooks::kDefaultConnectTimeoutSeconds);
  options.timeout = Seconds(settings, "Timeout", webhooks::kDefaultTimeoutSeconds);
  // Any number but 0 keeps the check on; "2" counts as on.
  options.verify_peer = settings.file().ReadInteger(kWebHooksSection, "VerifyPeer", 1) != 0;
  options.ca_file = settings.file().ReadString(kWebHooksSection, "CAFile", "");
  options.signing = ReadSigningSecrets(settings);
  return options;
}

webhooks::RetryOptions ReadRetryOptions(const settings::Settings& settings) {
  webhooks::RetryOptions o;
  o.isolate_failures = settings.file().ReadInteger(kWebHooksSection, "IsolateFailures", 1) != 0;
  o.max_delay = Seconds(settings, "MaxRetryDelay", webhooks::kDefaultMaxRetryDelaySeconds);
  // Test-only, in milliseconds: end-to-end tests let a receiver fail many
  // times in a few seconds, where the second-long first wait would make them
  // run for minutes.
  const int first_ms = settings.file().ReadInteger(kWebHooksSection, kTestRetryDelayKey, 0);
  // Zero or less leaves the first delay that RetryOptions starts with.
  if (first_ms > 0) o.first_delay = std::chrono::milliseconds(first_ms);
  o.give_up_after = std::chrono::seconds(std::max(0, settings.file().ReadInteger(kWebHooksSection, "GiveUpAfter", 0)));
  return o;
}

webhooks::HistoryOptions ReadHistoryOptions(const settings::Settings& settings, int server_number) {
  webhooks::HistoryOptions o;
  o.days = settings.file().ReadInteger(kWebHooksSection, "HistoryDays", webhooks::kDefaultHistoryDays);
  const db::EngineOptions engine = settings::ReadEngineOptions(settings);
  // The engine name is compared without regard to case; any other name, or none, takes the SQLite
  // branch.
  if (EqualsIgnoreCase(engine.engine, db::kPostgresEngineName)) {
    const settings::ServerSettings server = settings.Server(server_number);
    o.kind = webhooks::HistoryOptions::Kind::kPostgres;
    o.pg.host = server.tcpip_address;
    // With PostgreSQL the server section's address and port are those of the database server
    // itself.
    o.pg.port = static_cast<std::uint16_t>(server.tcpip_port);
    o.pg.database = server.prefered_alias;
    o.pg.user = db::kServiceLoginName;
    o.pg.password = engine.service_password;
    o.pg.ssl_mode = engine.pg_ssl_mode;
  } else {
    o.kind = webhooks::HistoryOptions::Kind::kSqlite;
    o.sqlite_file = settings.file().path().parent_path() / webhooks::kHistoryFileName;
  }
  return o;
}

webhooks::ListenerOptions ReadListenerOptions(const settings::Settings& settings, int server_number) {
  webhooks::ListenerOptions o;
  o.section = settings::ServerSectionName(server_number);
  o.settings_folder = settings.file().path().parent_path().string();
  const settings::ServerSettings server = settings.Server(server_number);
  o.tcpip_address = server.tcpip_address;
  o.tcpip_port = server.tcpip_port;
  o.server_name = server.prefered_server;
  o.alias = server.prefered_alias;
  // The port plays no part in this test; a section lacking its address, server name or alias is
  // incomplete.
  o.complete = !o.tcpip_address.empty() && !o.server_name.empty() && !o.alias.empty();
  o.engine = settings::ReadEngineOptions(settings);
  o.connect.address = o.tcpip_address;
  o.connect.port = static_cast<std::uint16_t>(o.tcpip_port);
  o.connect.server_name = o.server_name + "@" + o.tcpip_address;
  o.connect.user_name = db::kServiceLoginName;
  o.connect.password = o.engine.service_password;
  o.post = ReadPostOptions(settings);
  // These two must follow the call above, which assigns the whole post struct and would wipe them
  // out.
  o.post.log_category = "WebHooks";
  o.post.message_source = o.tcpip_address + ":" + std::to_string(o.tcpip_port) + "/" + o.alias;
  o.test_url = settings.file().ReadString(kWebHooksSection, kTestUrlKey, webhooks::kDefaultTestUrl);
  // The default given to ReadString is for a missing key; a key that is present but blank still
  // needs this second step.
  if (o.test_url.empty()) o.test_url = webhooks::kDefaultTestUrl;
  const int check_ms = settings.file().ReadInteger(kWebHooksSection, kTestCheckIntervalKey, webhooks::kCheckIntervalMs);
  if (check_ms > 0) o.check_interval = std::chrono::milliseconds(check_ms);
  o.retry = ReadRetryOptions(settings);
  o.history = ReadHistoryOptions(settings, server_number);
  return o;
}

// Posts go through libcurl with a TLS context per request, so the shared
// client TLS settings of the host are not needed here.
webhooks::ListenerFactory MakeListenerFactory() {
  // The settings are read inside the lambda, not captured when the factory is made. An Error from
  // a bad secret therefore leaves through the call that creates the listener.
  return [](int server_number, const webhooks::ClientTls&) -> std::unique_ptr<webhooks::Listener> {
    return std::make_unique<webhooks::TriggerLogListener>(
        ReadListenerOptions(settings::Settings::InDataFolder(), server_number));
  };
}

}  // namespace vlqz::host
