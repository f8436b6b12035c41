#include "platform/db/open_engine.h"

#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/sql/tokenizer.h"
#include "platform/error.h"

namespace vlqz::db {

std::unique_ptr<Engine> OpenEngine(const settings::Settings& settings) {
  const std::string name = settings.file().ReadString(kDatabaseSection, kEngineKey, kEmbeddedEngineName);
  if (name.empty() || sql::EqualsIgnoreCase(name, kEmbeddedEngineName)) {
    return embedded::OpenEmbeddedEngine(settings);
  }
  if (sql::EqualsIgnoreCase(name, kPostgresEngineName)) {
    throw vlqz::Error("Database engine \"" + name + "\" is not available in this build");
  }
  throw vlqz::Error("Unknown database engine \"" + name + "\" (setting Database/Engine)");
}

}  // namespace vlqz::db
