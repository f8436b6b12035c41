// What the owner of the running system needs of a web hook listener: it is
// created for one "Server<n>" section and runs until it is destroyed.
#ifndef VLQZ_WEBHOOKS_LISTENER_LISTENER_H_
#define VLQZ_WEBHOOKS_LISTENER_LISTENER_H_

#include <functional>
#include <memory>
#include <string>

namespace vlqz::webhooks {

// The client-side TLS settings that every listener's outgoing posts share.
struct ClientTls {
  std::string certificate_file;
  std::string key_file;
  std::function<std::string()> password;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Sends one test delivery at once (the TEST switch).
  virtual void SendTestDelivery() = 0;
};

// Creates the listener of section "Server<server_number>". Throws when the
// listener cannot be created.
using ListenerFactory = std::function<std::unique_ptr<Listener>(int server_number, const ClientTls& tls)>;

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_LISTENER_LISTENER_H_
