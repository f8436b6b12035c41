// Parameter discovery: `GetParamTypes` runs the SQL analyzer on one statement
// inside a hold of the process's parse lock and returns what it found:
//  - the analyzer reports sleep mode: logs "Unsupported SQL - Sleep mode ON";
//    no list;
//  - no schema catalogue (the engine offers no metadata access): no list;
//  - otherwise logs "Paramcount" with the number of entries and returns the
//    list.
// The hold covers the analysis alone and ends before GetParamTypes returns or
// throws ("Leaving critical section - "). The typing and binding that follow
// touch only the request's own query and need no lock (see parse_lock.h for
// what the lock is for).
#ifndef VLQZ_API_SQL_PARAM_TYPES_H_
#define VLQZ_API_SQL_PARAM_TYPES_H_

#include <memory>
#include <string_view>
#include <vector>

#include "api/sql/parse_lock.h"
#include "api/sql/schema_catalog.h"
#include "api/sql/sql_analyzer.h"

namespace vlqz::api {

// The analyzer's parameter list of one statement.
class ParameterList {
 public:
  explicit ParameterList(SqlAnalysis analysis) : analysis_(std::move(analysis)) {}

  const std::vector<AnalyzedParam>& entries() const { return analysis_.params; }
  bool valid() const { return analysis_.valid; }

 private:
  SqlAnalysis analysis_;
};

// `catalog` may be null (no metadata access).
std::unique_ptr<ParameterList> GetParamTypes(std::string_view sql, const SchemaCatalog* catalog, ParseLock& lock,
                                             LockWatchdog watchdog);

}  // namespace vlqz::api

#endif  // VLQZ_API_SQL_PARAM_TYPES_H_
