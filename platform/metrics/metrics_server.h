// The diagnostics port: plain HTTP, bound to loopback unless configured
// otherwise, never the API's port.
//
//   GET /metrics   200, the text exposition of metrics.h
//                  ("text/plain; version=0.0.4; charset=utf-8")
//   GET /healthz   200 "ok" when `health` finds nothing wrong, else 503 with
//                  its reason as the body
//   anything else  404 (a method other than GET or HEAD: 405)
//
// One thread serves every connection (scrapes are rare); a client gets 5 s
// to send its request. Each connection answers one request and closes.
#ifndef VLQZ_PLATFORM_METRICS_METRICS_SERVER_H_
#define VLQZ_PLATFORM_METRICS_METRICS_SERVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vlqz::metrics {

struct MetricsServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 9464;  // 0: any free port (tests)
};

// nullopt when healthy, else why not. Runs on the server's thread.
using HealthCheck = std::function<std::optional<std::string>()>;

class MetricsServer {
 public:
  MetricsServer(MetricsServerOptions options, HealthCheck health);
  ~MetricsServer();  // stops
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Binds and starts serving. Throws vlqz::Error when the address is not
  // one or the port cannot be opened.
  void Start();
  void Stop();
  std::uint16_t Port() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vlqz::metrics

#endif  // VLQZ_PLATFORM_METRICS_METRICS_SERVER_H_
