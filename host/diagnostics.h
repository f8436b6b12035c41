// The diagnostics port of a running service: /metrics and /healthz
// (platform/metrics/metrics_server.h), configured in section "Diagnostics":
//
//   MetricsAddress=127.0.0.1   the one address it listens on
//   MetricsPort=9464           0 turns the port off
//
// Health: the HTTPS server accepts connections, and the database engine
// answers within 1 s: a service login (to the server of "Server1", where
// the listeners' database is, when that section names one) that lists the
// aliases. A port that cannot be opened is logged ("Metrics") and the
// service runs on without it.
#ifndef VLQZ_HOST_DIAGNOSTICS_H_
#define VLQZ_HOST_DIAGNOSTICS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/settings/settings.h"
#include "platform/db/engine.h"
#include "platform/db/open_engine.h"
#include "platform/http/server.h"
#include "platform/metrics/metrics_server.h"

namespace vlqz::host {

inline constexpr int kDefaultMetricsPort = 9464;

struct DiagnosticsOptions {
  bool enabled = true;
  metrics::MetricsServerOptions server;
  db::EngineOptions engine;
  db::ConnectParams probe_login;  // the service login the health check uses
};

DiagnosticsOptions ReadDiagnosticsOptions(const settings::Settings& settings);

// nullopt when the engine lists the aliases for `login` within `budget`,
// else the reason. A check still running at the budget's end is left to
// finish on its own thread.
std::optional<std::string> ProbeEngine(const db::EngineOptions& engine, const db::ConnectParams& login,
                                       std::chrono::milliseconds budget);

// When the first certificate of a PEM file expires, Unix seconds; nullopt
// when the file holds none.
std::optional<std::int64_t> CertificateExpiry(const std::string& pem_file);

class Diagnostics {
 public:
  // Starts the port (when enabled) for `server`, which must outlive this.
  Diagnostics(DiagnosticsOptions options, const http::Server& server);
  ~Diagnostics();
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  // The port listened on; 0 when off or not open.
  std::uint16_t Port() const;

 private:
  std::unique_ptr<metrics::MetricsServer> server_;
  int open_connections_gauge_ = 0;
};

}  // namespace vlqz::host

#endif  // VLQZ_HOST_DIAGNOSTICS_H_
