// Chooses and opens the database engine. The host reads the options from the
// settings file (host/settings/engine_settings.h) and passes them down.
//
//   db::EngineOptions options;
//   options.engine = "embedded";
//   options.service_password = "...";
//   options.embedded_folder = "/var/lib/.../Databases";
//   auto engine = db::OpenEngine(options);
#ifndef VLQZ_PLATFORM_DB_OPEN_ENGINE_H_
#define VLQZ_PLATFORM_DB_OPEN_ENGINE_H_

#include <filesystem>
#include <memory>
#include <string>

#include "platform/db/engine.h"

namespace vlqz::db {

struct EngineOptions {
  // kEmbeddedEngineName (also when empty) or kPostgresEngineName, any case.
  std::string engine;
  // The password of the service login kServiceLoginName; empty refuses it.
  std::string service_password;
  // Embedded engine: the folder of the alias files.
  std::filesystem::path embedded_folder;
  // PostgreSQL engine: libpq's sslmode for the database connections.
  std::string pg_ssl_mode = "prefer";
};

// Throws vlqz::Error naming an unknown or unavailable engine.
std::unique_ptr<Engine> OpenEngine(const EngineOptions& options);

}  // namespace vlqz::db

#endif  // VLQZ_PLATFORM_DB_OPEN_ENGINE_H_
