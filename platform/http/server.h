// The HTTPS server. Every connection is TLS. Accepting, the TLS handshake,
// reading requests and writing responses run on event loops, one per core
// (event_loops.h); a connection stays on one loop from accept to close, and
// one that is handshaking, sending its request slowly or waiting between
// requests costs a socket and a little memory, never a thread. Only a
// complete request runs a handler, and at most `max_connections` handlers run
// at once; complete requests beyond that wait, without a thread, until one
// ends. A handler runs on the loop thread that read its request (no hand-off
// between threads, the fastest path for the short requests that are the
// rule); when one runs longer than a few milliseconds, or says it will wait
// (event_loop_release.h), another thread takes over its loop, so a slow
// handler never holds up the loop's other connections for longer than that. Requests that wait for a free handler
// run on a handler thread from a pool (idle ones are kept up to
// `spare_threads`).
//
// Connections are HTTP/1.1 persistent unless keep-alive is off
// (`keep_alive_timeout` 0): a connection serves requests in the order they
// arrive (pipelined ones too) until the client asks to close, an HTTP/1.0
// client did not ask to keep it, `keep_alive_requests` have been served, the
// connection stays idle for `keep_alive_timeout`, or a request body was not
// read in full. The response that ends a connection says "Connection: close".
// Each request gets a handler call of its own; nothing carries over between
// requests on one connection.
//
// Open sockets are bounded by `max_open_connections` (and by the descriptor
// limit, which Start() raises to its hard limit). At the bound, idle
// keep-alive connections are closed, oldest idle first; when none is idle,
// new clients wait in the listen backlog until a socket closes.
//
// Bad input never stops the server: malformed requests get 400, headers over
// the header limit or bodies over the body limit get 413, plain HTTP sent to
// the TLS port gets a plain-text 400 saying the port speaks HTTPS, a client
// that does not finish its handshake and request header within
// `header_timeout` (or its body within `body_timeout`) is dropped, and running
// out of descriptors only delays accepting. Every answer carries
// "X-Content-Type-Options: nosniff".
//
// Every request gets an id (log::NewRequestId): its handler runs inside a
// log::RequestScope of that id, its answer (handler's, 500, 503, 400, 413)
// carries it as "X-Request-Id", and once the answer is ready the server
// writes its access line (access_log.h).
//
// TLS: 1.2 and 1.3 by default; TLS 1.2 offers only ECDHE key exchange with
// AES-GCM or ChaCha20-Poly1305. The legacy minimum of TLS 1.1 adds the CBC
// suites that TLS 1.1 needs, for TLS 1.1 clients only.
#ifndef VLQZ_PLATFORM_HTTP_SERVER_H_
#define VLQZ_PLATFORM_HTTP_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace vlqz::http {

enum class TlsVersion { kTls11, kTls12, kTls13 };

struct TlsSettings {
  // One PEM file may serve as both: certificate chain and encrypted key.
  // Empty: the server has no certificate and every handshake fails.
  std::string certificate_file;
  std::string key_file;
  // Gives the password of an encrypted key file.
  std::function<std::string()> password;
  TlsVersion min_version = TlsVersion::kTls12;
};

struct ServerOptions {
  std::uint16_t port = 10055;  // 0: any free port (tests)
  // One local address to listen on ("127.0.0.1", "::1", "192.0.2.7");
  // empty: every IPv4 and IPv6 address of the machine.
  std::string bind_address{};
  // Requests being handled at once (handler threads).
  std::size_t max_connections = 512;
  // Open sockets, whatever their state.
  std::size_t max_open_connections = 10000;
  // From accept (or the first byte of a later request on a kept connection)
  // until the request header is in.
  std::chrono::milliseconds header_timeout{10000};
  // For the request body after its header, and for writing a response.
  std::chrono::milliseconds body_timeout{30000};
  // Idle time between requests on a kept connection; 0: one request per
  // connection.
  std::chrono::milliseconds keep_alive_timeout{5000};
  std::size_t keep_alive_requests = 1000;  // requests per connection
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = 16 * 1024 * 1024;
  std::size_t spare_threads = 32;  // idle handler threads kept
  // Event loops; 0: one per core (at most eight).
  std::size_t event_threads = 0;
};

// Handles one request on a handler thread. An exception escaping it is
// answered with status 500 and the exception's message as the body.
using Handler = std::function<void(const Request&, Response&)>;

class Server {
 public:
  Server(ServerOptions options, TlsSettings tls, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the certificate, binds the port (on `bind_address`, else on every
  // IPv4 and IPv6 address) and starts serving. Throws vlqz::Error when the
  // certificate cannot be loaded, the address is not one, or the port cannot
  // be opened.
  void Start();
  // Stops accepting, closes open connections, waits for running handlers and
  // joins every thread the server started.
  void Stop();
  bool Active() const;
  // The bound port (useful with port 0).
  std::uint16_t Port() const;
  // Sockets open right now, in any state.
  std::size_t OpenConnections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vlqz::http

#endif  // VLQZ_PLATFORM_HTTP_SERVER_H_
