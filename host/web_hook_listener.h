// What the owner of the running system needs of a web hook listener: it is
// created for one "Server%d" section and runs until it is destroyed.
#ifndef VLQZ_HOST_WEB_HOOK_LISTENER_H_
#define VLQZ_HOST_WEB_HOOK_LISTENER_H_

#include <functional>
#include <memory>
#include <string>

namespace vlqz::host {

// The client-side TLS settings that every listener's outgoing posts share.
struct ClientTls {
  std::string certificate_file;
  std::string key_file;
  std::function<std::string()> password;
};

class WebHookListener {
 public:
  virtual ~WebHookListener() = default;
  // Sends one test delivery at once (the TEST switch).
  virtual void SendTestDelivery() = 0;
};

// Creates the listener for settings section "Server<server_number>".
// Throws when the listener cannot be created.
using WebHookListenerFactory = std::function<std::unique_ptr<WebHookListener>(int server_number, const ClientTls& tls)>;

}  // namespace vlqz::host

#endif  // VLQZ_HOST_WEB_HOOK_LISTENER_H_
