#include "webhooks/listener/listener_factory.h"

#include "host/settings/settings.h"
#include "webhooks/listener/qz_web_hook.h"

namespace vlqz::webhooks {

// Posts go through libcurl with a TLS context per request, so the shared
// client TLS settings of the host are not needed here.
host::WebHookListenerFactory MakeListenerFactory() {
  return [](int server_number, const host::ClientTls&) -> std::unique_ptr<host::WebHookListener> {
    return std::make_unique<TQZWebHook>(settings::Settings::InDataFolder(), server_number);
  };
}

}  // namespace vlqz::webhooks
