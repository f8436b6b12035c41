// The embedded engine's database, query and table objects (internal).
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_EMBEDDED_OBJECTS_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_EMBEDDED_OBJECTS_H_

#include <filesystem>
#include <memory>
#include <string>

#include "platform/db/engine.h"

namespace vlqz::db::embedded {

// Opens the alias file; the connection lives as long as the database or any
// query or table made from it.
std::unique_ptr<Database> MakeDatabase(std::string alias, const std::filesystem::path& file, int timeout_ms);

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_EMBEDDED_OBJECTS_H_
