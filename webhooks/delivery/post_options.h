// How a web hook POST is sent: its time-outs and whether the server's
// certificate is checked. The host reads them from the settings once
// (host/webhook_configuration.h) and hands them to every post.
#ifndef VLQZ_WEBHOOKS_DELIVERY_POST_OPTIONS_H_
#define VLQZ_WEBHOOKS_DELIVERY_POST_OPTIONS_H_

#include <chrono>
#include <memory>
#include <string>

#include "webhooks/delivery/signature.h"

namespace vlqz::webhooks {

inline constexpr int kDefaultConnectTimeoutSeconds = 10;
inline constexpr int kDefaultTimeoutSeconds = 30;

struct PostOptions {
  // Time to set up the connection (TCP and TLS handshake).
  std::chrono::milliseconds connect_timeout{kDefaultConnectTimeoutSeconds * 1000};
  // Time for the whole request, from the start to the last byte of the answer.
  std::chrono::milliseconds timeout{kDefaultTimeoutSeconds * 1000};
  // Check the https server's certificate and host name against the system's
  // CA store. Off only for endpoints with self-signed certificates.
  bool verify_peer = true;
  // A PEM bundle of the certificate authorities to check against instead of
  // the system's store (a company's own CA). Empty: the system's store. A
  // file that cannot be read fails every post that would use it.
  std::string ca_file;
  // Category of the log entries the post writes (a listener's tick uses
  // "WebHooks").
  std::string log_category = "General";
  // Secrets that sign posts (signature.h); null or empty: posts unsigned.
  std::shared_ptr<const SigningSecrets> signing;
  // Which database the rows come from, in the message ids of signed posts
  // (a listener's address, port and alias).
  std::string message_source;
};

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_DELIVERY_POST_OPTIONS_H_
