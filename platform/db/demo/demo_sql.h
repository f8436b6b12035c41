// The SQL files of the demo database, compiled in: schema.sql and seed.sql.
#ifndef VLQZ_PLATFORM_DB_DEMO_DEMO_SQL_H_
#define VLQZ_PLATFORM_DB_DEMO_DEMO_SQL_H_

#include <string_view>

namespace vlqz::demo {

std::string_view DemoSchemaSql();
std::string_view DemoSeedSql();

}  // namespace vlqz::demo

#endif  // VLQZ_PLATFORM_DB_DEMO_DEMO_SQL_H_
