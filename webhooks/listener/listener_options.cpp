/*
 * Turns one numbered server section and the web hook section of the settings into the values a
 * listener is built with.
 */
#include "webhooks/listener/listener_options.h"

namespace vlqz::webhooks {

ListenerOptions ReadListenerOptions(const settings::Settings& settings, int server_number) {
  ListenerOptions o;
  o.section = settings::ServerSectionName(server_number);
  o.server = settings.Server(server_number);
  // The port plays no part in this: a section with the three texts set counts as complete whatever
  // its port.
  o.complete = !o.server.tcpip_address.empty() && !o.server.prefered_server.empty() && !o.server.prefered_alias.empty();
  o.connect.address = o.server.tcpip_address;
  o.connect.port = static_cast<std::uint16_t>(o.server.tcpip_port);
  o.connect.server_name = o.server.prefered_server + "@" + o.server.tcpip_address;
  o.connect.user_name = db::kServiceLoginName;
  o.connect.password = settings.file().ReadString(db::kDatabaseSection, db::kServiceLoginPasswordKey, "");
  o.post = ReadPostOptions(settings);
  o.post.log_category = "WebHooks";
  o.test_url = settings.file().ReadString(kWebHooksSection, kTestUrlKey, kDefaultTestUrl);
  // A key that is present but blank reads as empty, so the default is put back and test_url is
  // never empty.
  if (o.test_url.empty()) o.test_url = kDefaultTestUrl;
  const int check_ms = settings.file().ReadInteger(kWebHooksSection, kTestCheckIntervalKey, kCheckIntervalMs);
  // Zero or a negative number leaves the 500 ms default in place.
  if (check_ms > 0) o.check_interval = std::chrono::milliseconds(check_ms);
  return o;
}

}  // namespace vlqz::webhooks
