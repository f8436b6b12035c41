// The HTTPS server. Every connection is TLS; each carries one request and is
// closed after the response. Each connection is served from accept to close
// on a thread of its own (the handshake, the request, the handler and the
// response all run there, so a request costs no hand-over between threads).
// Threads are kept for reuse: up to `spare_threads` wait in accept, more are
// started while all are busy, up to one per allowed connection.
//
// Bad input never stops the server: malformed requests get 400, headers over
// the header limit or bodies over the body limit get 413, a client idle for
// longer than the idle time-out is dropped, and connections beyond the
// connection limit wait in the listen backlog until a slot frees.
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
  std::size_t max_connections = 512;
  std::chrono::milliseconds idle_timeout{30000};
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = 16 * 1024 * 1024;
  std::size_t spare_threads = 32;  // idle connection threads kept
};

// Handles one request on its connection's thread. An exception escaping it is
// answered with status 500 and the exception's message as the body.
using Handler = std::function<void(const Request&, Response&)>;

class Server {
 public:
  Server(ServerOptions options, TlsSettings tls, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the certificate, binds every IPv4 and IPv6 address of the port and
  // starts serving. Throws vlqz::Error when the certificate cannot be loaded
  // or the port cannot be opened.
  void Start();
  // Stops accepting, closes open connections and waits for running handlers.
  void Stop();
  bool Active() const;
  // The bound port (useful with port 0).
  std::uint16_t Port() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vlqz::http

#endif  // VLQZ_PLATFORM_HTTP_SERVER_H_
