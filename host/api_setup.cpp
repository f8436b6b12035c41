/*
 * Starts and stops the API host: the HTTP server and the numbered web hook listeners. LoadSettings
 * must run before Startup, which uses the port, server count and certificate password it stores.
 * Startup enters the data folder, prepares TLS, starts the server and then creates the listeners,
 * so a certificate failure leaves no listener behind. Shutdown frees the listeners and StopServer
 * stops the server; Startup may then run again.
 */
#include "host/api_setup.h"

#include <unistd.h>

#include "api/web_module.h"
#include "host/certificate/pfx_converter.h"
#include "host/certificate/pfx_discovery.h"
#include "host/settings/data_folder.h"
#include "host/settings/host_settings.h"
#include "host/settings/settings.h"
#include "platform/error.h"
#include "platform/log/log.h"

namespace vlqz::host {

namespace fs = std::filesystem;

TAPISetup::TAPISetup(CommandLine command_line) : command_line_(std::move(command_line)) {}

TAPISetup::~TAPISetup() {
  // Both run modes have freed the listeners by now; any left go first, since
  // they use the client TLS settings that belong to the server side.
  FWebHookList.reset();
  FWebBrokerBridge.reset();  // stops an active server
}

fs::path TAPISetup::Path() const { return settings::DataFolder(); }

void TAPISetup::LoadSettings() {
  settings::HostSettings s = settings::LoadSettings(Path());
  FPort = s.port;
  FWebHook_Servers = s.server_count;
  Fcertificate_password = s.certificate_password;
}

// Loads the stored settings first and changes two of them, so the others, such as the server
// count, are written back as they were.
void TAPISetup::SaveSettings() {
  settings::HostSettings s = settings::LoadSettings(Path());
  s.port = FPort;
  s.certificate_password = Fcertificate_password;
  settings::SaveSettings(Path(), s);
}

bool TAPISetup::CreateEncryptedPEMFile(const fs::path& pfx_file_name) {
  return certificate::CreateEncryptedPEMFile(pfx_file_name, Fcertificate_password);
}

void TAPISetup::ConfigureCertificate(http::TlsSettings& tls) {
  fs::path folder = Path();
  if (auto pfx = certificate::FindFirstPfx(folder)) {
    if (CreateEncryptedPEMFile(*pfx)) {
      // Must match the name the converter derives: server.pfx gives server.pem, which holds both
      // certificates and key.
      fs::path pem = fs::path(*pfx).replace_extension(".pem");
      tls.certificate_file = pem.string();
      log::Send("Certificate File", tls.certificate_file);
      tls.key_file = pem.string();
      log::Send("Key File", tls.key_file);
    }
  }
  // TLS 1.2 and newer unless an administrator re-enables 1.1 for old peers.
  auto settings = settings::Settings::InFolder(folder);
  std::string min_tls = settings.file().ReadString("Certificate", "MinTLSVersion", "1.2");
  // Only the exact text "1.1" lowers the minimum; any other value means 1.2.
  tls.min_version = min_tls == "1.1" ? http::TlsVersion::kTls11 : http::TlsVersion::kTls12;
  // The callback captures this object, so no copy of these settings may use it after the object is
  // gone.
  tls.password = [this] { return OnGetSSLPassword(); };

  // Listeners present the same certificate as the server. These fields are overwritten at every
  // start, so nothing from an earlier start remains.
  client_tls_.certificate_file = tls.certificate_file;
  client_tls_.key_file = tls.key_file;
  client_tls_.password = tls.password;
}

void TAPISetup::Startup() {
  fs::path path = Path();
  FWebHookList = std::make_unique<std::vector<std::unique_ptr<WebHookListener>>>();

  log::Send("Looking in", path.string());
  if (::chdir(path.c_str()) != 0) throw Error("Unable to use the data folder " + path.string());

  http::TlsSettings tls;
  ConfigureCertificate(tls);

  log::Send("Listening Port", FPort);
  http::ServerOptions options;
  // Keeps the low 16 bits: 70000 would become 4464.
  options.port = static_cast<std::uint16_t>(FPort & 0xFFFF);
  int max_connections = settings::Settings::InFolder(path).file().ReadInteger("Integration", "MaxConnections", 512);
  // Zero and negative limits fall back to 512.
  options.max_connections = max_connections > 0 ? static_cast<std::size_t>(max_connections) : 512;

  // Every request gets a web module instance of its own, freed with it.
  auto handler = [](const http::Request& request, http::Response& response) {
    api::TVelomar_QZ_API_Handler module;
    module.Dispatch(request, response);
  };
  FWebBrokerBridge = std::make_unique<http::Server>(options, tls, handler);
  FWebBrokerBridge->Start();

  CreateListeners();
}

void TAPISetup::CreateListeners() {
  bool test = command_line_.HasSwitch("TEST");
  bool interactive = command_line_.HasSwitch("INTERACTIVE");
  for (int n = 1; n <= FWebHook_Servers; ++n) {
    // The try block is inside the loop, so one failing server does not keep the later ones from
    // starting.
    try {
      if (!listener_factory_) {
        log::Warning("Web hook listener",
                     "listeners are not available in this build; Server" + std::to_string(n) + " is not watched");
        continue;
      }
      // Stored before the test delivery, so a listener whose test fails still stays in the list.
      FWebHookList->push_back(listener_factory_(n, client_tls_));
      if (test) FWebHookList->back()->SendTestDelivery();
    } catch (const std::exception& e) {
      log::Error("Web hook listener", "Server" + std::to_string(n) + ": " + e.what());
      if (interactive && error_box_) error_box_(e.what());
    }
  }
}

// Frees the listeners newest first by popping from the back; the order in which a vector destroys
// its elements is not specified. A second call finds no list and does nothing.
void TAPISetup::Shutdown() {
  if (FWebHookList) {
    while (!FWebHookList->empty()) FWebHookList->pop_back();
    FWebHookList.reset();
  }
}

// The server object is kept after stopping, so its state can still be queried.
void TAPISetup::StopServer() {
  if (FWebBrokerBridge) FWebBrokerBridge->Stop();
}

}  // namespace vlqz::host
