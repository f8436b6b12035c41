/*
 * Maps the engine name from the options to one of two factories and hands each only the settings
 * it uses; a name that matches neither ends in an exception, not in a default engine.
 */
#include "platform/db/open_engine.h"

#include "base/error.h"
#include "base/text.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/postgres/postgres_engine.h"

namespace vlqz::db {

std::unique_ptr<Engine> OpenEngine(const EngineOptions& options) {
  const std::string& name = options.engine;
  if (name.empty() || EqualsIgnoreCase(name, kEmbeddedEngineName)) {
    return embedded::OpenEmbeddedEngine(embedded::EmbeddedOptions{options.embedded_folder, options.service_password});
  }
  if (EqualsIgnoreCase(name, kPostgresEngineName)) {
    postgres::PostgresOptions pg;
    pg.service_password = options.service_password;
    // An empty mode set by the caller replaces the struct's default, so it is filled in again
    // here.
    pg.ssl_mode = options.pg_ssl_mode.empty() ? "prefer" : options.pg_ssl_mode;
    return postgres::OpenPostgresEngine(std::move(pg));
  }
  throw vlqz::Error("Unknown database engine \"" + name + "\" (setting Database/Engine)");
}

}  // namespace vlqz::db
