// Chooses the database engine from the settings file.
#ifndef VLQZ_PLATFORM_DB_OPEN_ENGINE_H_
#define VLQZ_PLATFORM_DB_OPEN_ENGINE_H_

#include <memory>

#include "host/settings/settings.h"
#include "platform/db/engine.h"

namespace vlqz::db {

// The engine named by "Database"/"Engine" ("embedded" when absent or empty),
// ignoring case. Throws vlqz::Error naming an unknown or unavailable engine.
std::unique_ptr<Engine> OpenEngine(const settings::Settings& settings);

}  // namespace vlqz::db

#endif  // VLQZ_PLATFORM_DB_OPEN_ENGINE_H_
