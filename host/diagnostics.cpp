/*
 * Serves metrics and a health check for a running HTTPS server. ReadDiagnosticsOptions turns the
 * settings into options, and Diagnostics uses them to register a connection gauge and start the
 * metrics server. The health callback first asks whether the HTTPS server is active, then has
 * ProbeEngine try a database login on a separate thread with a time limit. CertificateExpiry
 * stands apart and reads one date from a PEM file.
 */
#include "host/diagnostics.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <future>
#include <thread>

#include "host/crash_options.h"
#include "host/settings/engine_settings.h"
#include "platform/log/log.h"
#include "platform/metrics/metrics.h"

namespace vlqz::host {

DiagnosticsOptions ReadDiagnosticsOptions(const settings::Settings& settings) {
  DiagnosticsOptions o;
  const int port = settings.file().ReadInteger(kDiagnosticsSection, "MetricsPort", kDefaultMetricsPort);
  // The range is checked before the narrowing below: 70000 cast to 16 bits would become port 4464,
  // whereas here it turns the port off.
  o.enabled = port > 0 && port <= 65535;
  o.server.port = static_cast<std::uint16_t>(o.enabled ? port : 0);
  o.server.address = settings.file().ReadString(kDiagnosticsSection, "MetricsAddress", "127.0.0.1");
  o.engine = settings::ReadEngineOptions(settings);
  const settings::ServerSettings server = settings.Server(1);
  o.probe_login.address = server.tcpip_address;
  o.probe_login.port = static_cast<std::uint16_t>(server.tcpip_port);
  o.probe_login.user_name = db::kServiceLoginName;
  o.probe_login.password = o.engine.service_password;
  o.probe_login.timeout_ms = 1000;
  return o;
}

std::optional<std::string> ProbeEngine(const db::EngineOptions& engine, const db::ConnectParams& login,
                                       std::chrono::milliseconds budget) {
  // The task holds its own copies of engine and login, because after a timeout it runs on when the
  // caller's objects may be gone.
  std::packaged_task<std::optional<std::string>()> check([engine, login]() -> std::optional<std::string> {
    try {
      auto session = db::OpenEngine(engine)->CreateSession();
      session->Connect(login);
      session->AliasNames();
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string("database: ") + e.what();
    }
  });
  std::future<std::optional<std::string>> result = check.get_future();
  std::thread(std::move(check)).detach();
  // The future of a packaged_task does not wait in its destructor, unlike one from std::async, so
  // this return is not held up by a slow engine.
  if (result.wait_for(budget) != std::future_status::ready)
    return "database: no answer within " + std::to_string(budget.count()) + " ms";
  return result.get();
}

std::optional<std::int64_t> CertificateExpiry(const std::string& pem_file) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pem_file.c_str(), "r"), &BIO_free);
  if (!bio) return std::nullopt;
  std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                          &X509_free);
  if (!certificate) return std::nullopt;
  std::tm when{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &when) != 1) return std::nullopt;
  // Certificate times are in GMT; timegm reads the fields as such, where mktime would apply the
  // local time zone.
  return static_cast<std::int64_t>(::timegm(&when));
}

Diagnostics::Diagnostics(DiagnosticsOptions options, const http::Server& server) {
  if (!options.enabled) return;
  open_connections_gauge_ = metrics::AddScrapedGauge(
      metrics::ScrapedGauge::kOpenConnections, [&server] { return static_cast<double>(server.OpenConnections()); });
  // Engine options and login are copied into the callback, but server is held by reference. An
  // inactive HTTPS port answers at once, without a database login.
  auto health = [&server, engine = options.engine, login = options.probe_login]() -> std::optional<std::string> {
    if (!server.Active()) return std::string("the HTTPS port is not listening");
    return ProbeEngine(engine, login, std::chrono::seconds(1));
  };
  server_ = std::make_unique<metrics::MetricsServer>(options.server, std::move(health));
  try {
    server_->Start();
    log::Send("Metrics",
              "http://" + options.server.address + ":" + std::to_string(server_->Port()) + "/metrics and /healthz");
  } catch (const std::exception& e) {
    log::Error("Metrics", e.what());
    // With server_ empty again, Port() gives 0 and the destructor has nothing to stop. The gauge
    // stays registered until then.
    server_.reset();
  }
}

Diagnostics::~Diagnostics() {
  // The metrics server stops before its gauge is removed. A gauge id of 0 means none was
  // registered, as when the port is disabled.
  if (server_) server_->Stop();
  if (open_connections_gauge_) metrics::RemoveScrapedGauge(open_connections_gauge_);
}

std::uint16_t Diagnostics::Port() const { return server_ ? server_->Port() : 0; }

}  // namespace vlqz::host
