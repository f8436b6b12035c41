// vlqzctl init-demo: prepares a data folder that the service can start on at
// once: a self-signed certificate "demo.pfx" (password "demo"), the settings
// that go with it, and the embedded engine's demo alias with its server login. Each part of the demo is one step below;
// running the command again keeps what is already there.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/guid.h"
#include "host/certificate/self_signed.h"
#include "host/settings/data_folder.h"
#include "host/settings/engine_settings.h"
#include "host/settings/ini_file.h"
#include "host/settings/settings.h"
#include "platform/db/demo/demo_database.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/embedded/server_users.h"
#include "platform/db/engine.h"
#include "platform/db/sql/tokenizer.h"
#include "tools/vlqzctl/command.h"

namespace {

namespace fs = std::filesystem;
namespace settings = vlqz::settings;

constexpr char kDemoCertificate[] = "demo.pfx";
constexpr char kDemoPassword[] = "demo";

struct DemoContext {
  fs::path data_folder;
  std::optional<int> port;  // --port, when given
};

// A self-signed certificate for localhost; an existing one is kept, so
// clients that trusted it keep trusting it.
void CreateCertificate(const DemoContext& demo) {
  fs::path pfx = demo.data_folder / kDemoCertificate;
  if (fs::exists(pfx)) {
    std::printf("certificate: kept %s\n", pfx.c_str());
    return;
  }
  vlqz::certificate::CreateSelfSignedPfx(pfx, kDemoPassword);
  std::printf("certificate: created %s (password \"%s\")\n", pfx.c_str(), kDemoPassword);
}

// The port (when given, or when the file has none), loopback as the one
// address to listen on (when the file names none: the demo's credentials are
// published) and the certificate password; every other setting stays as it
// is.
void WriteSettings(const DemoContext& demo) {
  settings::Settings file = settings::Settings::InFolder(demo.data_folder);
  if (demo.port) {
    file.SetPort(*demo.port);
  } else if (!file.file().Find(settings::kIntegrationSection, "Port")) {
    file.SetPort(settings::kDefaultPort);
  }
  if (!file.file().Find(settings::kIntegrationSection, "BindAddress"))
    file.file().WriteString(settings::kIntegrationSection, "BindAddress", "127.0.0.1");
  file.SetCertificatePassword(kDemoPassword);
  std::printf("settings: %s (port %d)\n", file.file().path().c_str(), file.Port());
}

// The engine and the service login's password, each only when not set: a
// password the service already runs with stays.
void WriteDatabaseSettings(const DemoContext& demo) {
  namespace db = vlqz::db;
  settings::Settings file = settings::Settings::InFolder(demo.data_folder);
  if (!file.file().Find(settings::kDatabaseSection, settings::kEngineKey))
    file.file().WriteString(settings::kDatabaseSection, settings::kEngineKey, db::kEmbeddedEngineName);
  if (!file.file().Find(settings::kDatabaseSection, settings::kServiceLoginPasswordKey))
    file.file().WriteString(settings::kDatabaseSection, settings::kServiceLoginPasswordKey, vlqz::NewGuid());
  std::printf("database settings: engine \"%s\"\n",
              file.file().ReadString(settings::kDatabaseSection, settings::kEngineKey, "").c_str());
}

// The alias "Demo" in the embedded engine's databases folder (an existing
// one is kept, with its data) and the server login its user's requests run
// under (an existing login keeps its password).
void CreateDemoAlias(const DemoContext& demo) {
  namespace embedded = vlqz::db::embedded;
  settings::Settings file = settings::Settings::InFolder(demo.data_folder);
  const fs::path folder = settings::DatabasesFolder(file);
  const bool created = vlqz::demo::CreateDemoDatabase(folder, file.ScramblerStartKey());
  std::printf("demo database: %s %s\n", created ? "created" : "kept",
              (folder / (std::string(vlqz::demo::kDemoAlias) + ".db")).c_str());

  bool known = false;
  for (const std::string& name : embedded::ListServerUsers(folder))
    known = known || vlqz::EqualsIgnoreCase(name, vlqz::demo::kDemoServerLogin);
  if (!known) embedded::AddServerUser(folder, vlqz::demo::kDemoServerLogin, vlqz::demo::kDemoServerPassword);
  std::printf("server login: %s \"%s\"\n", known ? "kept" : "added", vlqz::demo::kDemoServerLogin);
}

// One web hook listener on the demo alias, so deliveries show as soon as a
// sink runs. Only when no listener count is set: an administrator's
// listeners stay as they are.
void ConfigureListener(const DemoContext& demo) {
  settings::Settings file = settings::Settings::InFolder(demo.data_folder);
  if (file.file().Find("Integration", "ServerCount")) {
    std::printf("web hook listeners: kept (%d)\n", file.ServerCount());
    return;
  }
  settings::ServerSettings server;
  server.tcpip_address = "127.0.0.1";
  server.tcpip_port = settings::kDefaultTCPIPPort;
  server.prefered_server = "FenwoldQZ";
  server.prefered_alias = vlqz::demo::kDemoAlias;
  file.SetServer(1, server);
  file.SetServerCount(1);
  std::printf("web hook listeners: 1 on alias \"%s\"\n", vlqz::demo::kDemoAlias);
}

struct DemoStep {
  const char* name;
  void (*run)(const DemoContext&);
};

// In order; later parts of the demo add their steps here.
const DemoStep kSteps[] = {
    {"certificate", CreateCertificate},           {"settings", WriteSettings},
    {"database settings", WriteDatabaseSettings}, {"demo database", CreateDemoAlias},
    {"web hook listener", ConfigureListener},
};

int InitDemo(const std::vector<std::string>& args) {
  DemoContext demo;
  if (auto port = vlqzctl::IntegerOption(args, "--port", 1, 65535)) demo.port = static_cast<int>(*port);
  std::string dir = vlqzctl::Option(args, "--data-dir");
  demo.data_folder = dir.empty() ? settings::DataFolder() : settings::DataFolderAt(dir);
  if (!fs::is_directory(demo.data_folder))
    throw std::runtime_error("cannot create the data folder " + demo.data_folder.string());
  std::printf("data folder: %s\n", demo.data_folder.c_str());
  for (const DemoStep& step : kSteps) step.run(demo);
  return 0;
}

}  // namespace

VLQZCTL_COMMAND("init-demo", "prepare a demo data folder (certificate, settings, demo database)",
                "usage: vlqzctl init-demo [--data-dir DIR] [--port N]\n\n"
                "Prepares the data folder DIR (else $VLQZ_DATA_DIR, else the default data\n"
                "folder) for a demo run:\n"
                "  - demo.pfx: a self-signed certificate for localhost, 127.0.0.1 and ::1,\n"
                "    password \"demo\" (an existing demo.pfx is kept);\n"
                "  - VLQZ.INI: the port (N; else kept, else 10055), BindAddress 127.0.0.1\n"
                "    unless set, and the scrambled certificate password; the engine \"embedded\" and a random service\n"
                "    login password unless set; other settings are kept;\n"
                "  - Databases/Demo.db: the demo alias (an existing one is kept), with\n"
                "    user \"demo\" / \"demo-password\" and the server login \"qzapi\".\n\n"
                "Settings written: Integration/Port, Integration/BindAddress,\n"
                "  Certificate/Password, Database/Engine, Database/ServiceLoginPassword.\n"
                "Settings read: Database/EmbeddedFolder, Security/ScramblerStartKey.\n"
                "Environment: VLQZ_DATA_DIR (the data folder when --data-dir is not given).",
                InitDemo);
