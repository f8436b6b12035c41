// A small web hook receiver on 127.0.0.1 for trying web hooks out and for
// tests. It prints every request it gets (request line, headers, body) to
// `out`, flushed per request, and answers each one with the configured
// status after the configured delay. With `fail_every` N, the requests
// numbered N, 2N, 3N, ... are answered 500 instead: a receiver that fails
// now and then. The answer's body is
// {"received":N}, N counting requests from 1; a 3xx answer also carries
// "Location: /redirected".
//
// Printed form of one request:
//   --- request N from ADDRESS:PORT
//   POST /hook HTTP/1.1
//   Header: value
//   ...
//   (empty line)
//   body bytes, exactly Content-Length of them, then a newline
//   --- signature valid|invalid|missing   (only with a signing secret)
//   --- answering STATUS after DELAY ms   (500 for a request fail_every picks)
// With a signing secret each request's webhook-signature is checked against
// its webhook-id, webhook-timestamp and body (webhooks/delivery/signature.h).
// The block is printed in one piece when the request has arrived. An answer
// that cannot be sent adds "--- answer to request N not delivered: REASON".
// Each completed TLS handshake prints "--- TLS handshake N from ADDRESS:PORT"
// first (N counting handshakes), so a client's connection reuse can be
// counted.
//
// Connections stay open between requests as HTTP/1.1 allows, unless the
// sink is told to close after every answer ("Connection: close"), or to drop
// every request: read it, print it with "--- dropped without an answer" in
// place of the answering line, and close the connection.
#ifndef VLQZ_TOOLS_VLQZCTL_WEBHOOK_SINK_SINK_H_
#define VLQZ_TOOLS_VLQZCTL_WEBHOOK_SINK_SINK_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vlqzctl::webhook_sink {

struct SinkOptions {
  std::uint16_t port = 8085;  // 0: any free port
  bool https = false;         // TLS with a self-signed certificate
  int status = 200;
  // Requests numbered N, 2N, ... are answered 500; 0: none. Not with
  // drop_requests.
  long fail_every = 0;
  std::chrono::milliseconds delay{0};
  long count = 0;  // stop after this many answers; 0: run until stopped
  bool close_after_answer = false;
  bool drop_requests = false;
  // The key bytes of the secret that posts must be signed with; empty: no
  // check.
  std::string signing_key;
  std::FILE* out = stdout;
};

class Sink {
 public:
  // Binds 127.0.0.1:port and, for https, makes the certificate. Throws
  // std::runtime_error when the port is taken or the certificate fails.
  explicit Sink(const SinkOptions& options);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  std::uint16_t Port() const;
  // The https certificate in PEM form (empty for http), for clients that are
  // to trust it.
  const std::string& CertificatePem() const;
  // Serves until `count` requests are answered or SIGINT/SIGTERM arrives.
  void Run();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vlqzctl::webhook_sink

#endif  // VLQZ_TOOLS_VLQZCTL_WEBHOOK_SINK_SINK_H_
