// ServiceHost owns the running system in both run modes: it reads the settings,
// converts the certificate, starts the HTTPS server with the web module and
// creates one web hook listener per configured database server.
//
// Lifecycle: created -> LoadSettings -> Startup -> Shutdown (listeners gone;
// the caller stops the server) -> destroyed. A stopped owner may be started
// again; Startup then builds a new server and new listeners.
#ifndef VLQZ_HOST_SERVICE_HOST_H_
#define VLQZ_HOST_SERVICE_HOST_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "platform/http/server.h"
#include "webhooks/listener/listener.h"

namespace vlqz::host {

class Diagnostics;

class ServiceHost {
 public:
  explicit ServiceHost(CommandLine command_line = {});
  ~ServiceHost();  // Destroy: frees the list and the server object
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Reads "Port", "ServerCount" and the certificate password.
  void LoadSettings();
  // Writes "Port" and the scrambled certificate password.
  void SaveSettings();
  // Builds and starts the server and the listeners. Throws on a certificate
  // failure or a port that cannot be opened; a listener's own failure is
  // reported (interactive mode) and skipped.
  void Startup();
  // Frees the listeners, last first. Leaves the server object in place.
  void Shutdown();
  // Stops the server and clears its bindings (the window's stop button).
  void StopServer();

  // Converts the PFX file to an encrypted PEM next to it; raises on failure.
  bool CreateEncryptedPEMFile(const std::filesystem::path& pfx_file_name);
  std::string OnGetSSLPassword() const { return certificate_password_; }

  // The data folder, created on every read.
  std::filesystem::path Path() const;

  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  const std::string& certificate_password() const { return certificate_password_; }
  void set_certificate_password(std::string password) { certificate_password_ = std::move(password); }
  int ServerCount() const { return server_count_; }
  http::Server* Server() const { return server_.get(); }
  const std::vector<std::unique_ptr<webhooks::Listener>>* Listeners() const { return listeners_.get(); }
  const webhooks::ClientTls& ClientTlsHandler() const { return client_tls_; }

  // How listeners are made; without a factory no listener is created.
  void SetListenerFactory(webhooks::ListenerFactory factory) { listener_factory_ = std::move(factory); }
  // Shows a listener's failure to the administrator (interactive mode only).
  void SetErrorBox(std::function<void(const std::string&)> show) { error_box_ = std::move(show); }

 private:
  void ConfigureCertificate(http::TlsSettings& tls);
  void CreateListeners();

  CommandLine command_line_;
  std::string certificate_password_;
  int port_ = 10055;
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<Diagnostics> diagnostics_;  // the metrics port of server_
  std::unique_ptr<std::vector<std::unique_ptr<webhooks::Listener>>> listeners_;
  int server_count_ = 0;
  webhooks::ClientTls client_tls_;
  webhooks::ListenerFactory listener_factory_;
  std::function<void(const std::string&)> error_box_;
};

}  // namespace vlqz::host

#endif  // VLQZ_HOST_SERVICE_HOST_H_
