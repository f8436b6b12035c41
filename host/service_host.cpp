/*
 * Builds the running service from the data folder and takes it down again. Startup prepares the
 * TLS settings, starts the server, attaches the diagnostics to it and creates the listeners last,
 * so a certificate or port failure leaves no listener behind. LoadSettings has to run first,
 * because Startup uses the port, server count and password held in the members. The client TLS
 * settings filled in along the way are what each listener is made with.
 */
#include "host/service_host.h"

#include <unistd.h>

#include "api/route_table.h"
#include "api/web_module.h"
#include "base/error.h"
#include "host/api_configuration.h"
#include "host/certificate/pfx_converter.h"
#include "host/certificate/pfx_discovery.h"
#include "host/diagnostics.h"
#include "host/settings/data_folder.h"
#include "host/settings/host_settings.h"
#include "host/settings/settings.h"
#include "platform/log/log.h"
#include "platform/metrics/metrics.h"

namespace vlqz::host {

namespace fs = std::filesystem;

ServiceHost::ServiceHost(CommandLine command_line) : command_line_(std::move(command_line)) {}

ServiceHost::~ServiceHost() {
  // Both run modes have freed the listeners by now; any left go first, since
  // they use the client TLS settings that belong to the server side.
  listeners_.reset();
  // Built on a reference to *server_, so it must be gone before the server is.
  diagnostics_.reset();
  server_.reset();  // stops an active server
}

fs::path ServiceHost::Path() const { return settings::DataFolder(); }

void ServiceHost::LoadSettings() {
  settings::HostSettings s = settings::LoadSettings(Path());
  port_ = s.port;
  server_count_ = s.server_count;
  certificate_password_ = s.certificate_password;
}

void ServiceHost::SaveSettings() {
  // Loads the stored settings first so that the values not set below, such as the server count,
  // are written back as they were.
  settings::HostSettings s = settings::LoadSettings(Path());
  s.port = port_;
  s.certificate_password = certificate_password_;
  settings::SaveSettings(Path(), s);
}

bool ServiceHost::CreateEncryptedPEMFile(const fs::path& pfx_file_name) {
  return certificate::CreateEncryptedPEMFile(pfx_file_name, certificate_password_);
}

// Fills in the server's TLS settings and copies certificate, key and password callback to the
// client side. With no PFX in the folder both file names stay as they came in.
void ServiceHost::ConfigureCertificate(http::TlsSettings& tls) {
  fs::path folder = Path();
  if (auto pfx = certificate::FindFirstPfx(folder)) {
    if (CreateEncryptedPEMFile(*pfx)) {
      // The PEM serves as both certificate and key file. replace_extension changes its object in
      // place, hence the copy: server.pfx gives server.pem.
      fs::path pem = fs::path(*pfx).replace_extension(".pem");
      tls.certificate_file = pem.string();
      log::Send("Certificate File", tls.certificate_file);
      tls.key_file = pem.string();
      log::Send("Key File", tls.key_file);
      if (auto expiry = CertificateExpiry(tls.certificate_file)) metrics::SetCertificateExpiry(*expiry);
    }
  }
  // TLS 1.2 and newer unless an administrator re-enables 1.1 for old peers.
  auto settings = settings::Settings::InFolder(folder);
  std::string min_tls = settings.file().ReadString("Certificate", "MinTLSVersion", "1.2");
  tls.min_version = min_tls == "1.1" ? http::TlsVersion::kTls11 : http::TlsVersion::kTls12;
  // Asks for the password when called, not now. It captures this, so the host has to outlive
  // whoever holds the callback.
  tls.password = [this] { return OnGetSSLPassword(); };

  client_tls_.certificate_file = tls.certificate_file;
  client_tls_.key_file = tls.key_file;
  client_tls_.password = tls.password;
}

void ServiceHost::Startup() {
  fs::path path = Path();
  listeners_ = std::make_unique<std::vector<std::unique_ptr<webhooks::Listener>>>();

  log::Send("Looking in", path.string());
  // The working directory belongs to the whole process: from here on, relative paths resolve
  // against the data folder.
  if (::chdir(path.c_str()) != 0) throw Error("Unable to use the data folder " + path.string());

  http::TlsSettings tls;
  ConfigureCertificate(tls);

  log::Send("Listening Port", port_);
  http::ServerOptions options;
  options.port = static_cast<std::uint16_t>(port_ & 0xFFFF);
  const auto ini = settings::Settings::InFolder(path);
  // One address to listen on (the demo: loopback only); empty: every address.
  options.bind_address = ini.file().ReadString("Integration", "BindAddress", "");
  int max_connections = ini.file().ReadInteger("Integration", "MaxConnections", 512);
  // Zero and negative values give the default too; checking the sign before the cast keeps -1 from
  // becoming a huge size_t.
  options.max_connections = max_connections > 0 ? static_cast<std::size_t>(max_connections) : 512;
  // Open sockets (handshaking, sending, idle): the server fits this into the
  // descriptor limit.
  int max_open = ini.file().ReadInteger("Integration", "MaxOpenConnections", 10000);
  options.max_open_connections = max_open > 0 ? static_cast<std::size_t>(max_open) : 10000;
  // Persistent connections: seconds idle between requests (0: one request
  // per connection) and requests per connection.
  int keep_alive_timeout = ini.file().ReadInteger("Integration", "KeepAliveTimeout", 5);
  // Zero is a valid setting here, so only negative values fall back.
  options.keep_alive_timeout = std::chrono::seconds(keep_alive_timeout >= 0 ? keep_alive_timeout : 5);
  int keep_alive_requests = ini.file().ReadInteger("Integration", "KeepAliveRequests", 1000);
  options.keep_alive_requests = keep_alive_requests > 0 ? static_cast<std::size_t>(keep_alive_requests) : 1000;

  // Every request gets a web module instance of its own, freed with it.
  auto api_options = std::make_shared<const api::ApiOptions>(ReadApiOptions(settings::Settings::InFolder(path)));
  // Counted by route name (a bounded set), whatever path the client sent.
  auto handler = [api_options](const http::Request& request, http::Response& response) {
    const auto start = std::chrono::steady_clock::now();
    // The lambda holds its own shared_ptr to the options, which keeps them alive after Startup
    // returns.
    api::WebModule module(*api_options);
    const api::Route& route = module.Dispatch(request, response);
    // Runs while the module still exists, as route is a reference obtained from it. The time
    // covers building the module and the dispatch.
    metrics::CountRequest(route.name, response.StatusCode(), std::chrono::steady_clock::now() - start);
  };
  // On a restart this assignment destroys the previous, stopped server once the new one is
  // constructed.
  server_ = std::make_unique<http::Server>(options, tls, handler);
  server_->Start();
  diagnostics_ = std::make_unique<Diagnostics>(ReadDiagnosticsOptions(ini), *server_);

  CreateListeners();
}

// Numbers run from 1 to the server count, so a count of 0 creates none. The try sits inside the
// loop, so a failure at Server2 still lets Server3 be created.
void ServiceHost::CreateListeners() {
  bool test = command_line_.HasSwitch("TEST");
  bool interactive = command_line_.HasSwitch("INTERACTIVE");
  for (int n = 1; n <= server_count_; ++n) {
    try {
      if (!listener_factory_) {
        log::Warning("Web hook listener",
                     "listeners are not available in this build; Server" + std::to_string(n) + " is not watched");
        continue;
      }
      // Stored before the test delivery is sent, so a delivery that throws is reported but the
      // listener stays.
      listeners_->push_back(listener_factory_(n, client_tls_));
      if (test) listeners_->back()->SendTestDelivery();
    } catch (const std::exception& e) {
      log::Error("Web hook listener", "Server" + std::to_string(n) + ": " + e.what());
      if (interactive && error_box_) error_box_(e.what());
    }
  }
}

// Pops one by one because a vector does not promise the order in which it destroys its elements. A
// second call, or one before Startup, does nothing.
void ServiceHost::Shutdown() {
  if (listeners_) {
    while (!listeners_->empty()) listeners_->pop_back();
    listeners_.reset();
  }
}

void ServiceHost::StopServer() {
  // Goes before the server stops, since it refers to it. The server object itself stays, so
  // callers can still ask whether it is active.
  diagnostics_.reset();
  if (server_) server_->Stop();
}

}  // namespace vlqz::host
