// The TLS server context of `vlqzctl webhook-sink --https`: a fresh
// self-signed certificate for localhost, 127.0.0.1 and ::1, made in a
// temporary folder that is removed once the context has loaded it.
#ifndef VLQZ_TOOLS_VLQZCTL_WEBHOOK_SINK_SELF_SIGNED_CONTEXT_H_
#define VLQZ_TOOLS_VLQZCTL_WEBHOOK_SINK_SELF_SIGNED_CONTEXT_H_

#include <string>

#include <boost/asio/ssl/context.hpp>

namespace vlqzctl::webhook_sink {

// TLS 1.2 or newer. Returns the certificate in PEM form, for clients that
// are to trust it. Throws std::runtime_error on failure.
std::string LoadSelfSignedCertificate(boost::asio::ssl::context& context);

}  // namespace vlqzctl::webhook_sink

#endif  // VLQZ_TOOLS_VLQZCTL_WEBHOOK_SINK_SELF_SIGNED_CONTEXT_H_
