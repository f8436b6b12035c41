// The named parameters (":Name") of stored SQL.
#ifndef VLQZ_PLATFORM_DB_SQL_PARAMETERS_H_
#define VLQZ_PLATFORM_DB_SQL_PARAMETERS_H_

#include <string>
#include <string_view>
#include <vector>

namespace vlqz::sql {

// The names (without the colon) of the parameters of `sql`, in the order of
// their first appearance. Names that differ only in ASCII letter case are one
// parameter, listed in the case of its first appearance. Text inside strings,
// quoted identifiers and comments holds no parameters, and "::" is not one.
// `sql` may be a whole script: its statements share their parameters.
std::vector<std::string> ListParameters(std::string_view sql);

}  // namespace vlqz::sql

#endif  // VLQZ_PLATFORM_DB_SQL_PARAMETERS_H_
