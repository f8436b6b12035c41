// Parameter discovery under the parse lock: `GetParamTypes` and
// `FreeParameterList`.
//
// GetParamTypes takes the process's parse lock (arming the caller's watchdog),
// runs the SQL analyzer and decides:
//  - the analyzer reports sleep mode: logs "Unsupported SQL - Sleep mode ON";
//    no list;
//  - no schema catalogue (the engine offers no metadata access): no list;
//  - otherwise logs "Paramcount" with the number of entries and returns the
//    list; the caller holds the lock until it passes the list to
//    FreeParameterList, exactly once, also when an error occurs.
// With no list the lock has been released before GetParamTypes returns; the
// same holds when it throws.
#ifndef VLQZ_API_SQL_PARAM_TYPES_H_
#define VLQZ_API_SQL_PARAM_TYPES_H_

#include <memory>
#include <string_view>
#include <vector>

#include "api/sql/parse_lock.h"
#include "api/sql/schema_catalog.h"
#include "api/sql/sql_analyzer.h"

namespace vlqz::api {

// The analyzer's parameter list, valid while its parse-lock hold lasts.
class ParameterList {
 public:
  ParameterList(SqlAnalysis analysis, ParseLockHold hold) : analysis_(std::move(analysis)), hold_(std::move(hold)) {}

  const std::vector<AnalyzedParam>& entries() const { return analysis_.params; }
  bool valid() const { return analysis_.valid; }

 private:
  friend void FreeParameterList(std::unique_ptr<ParameterList> list);
  SqlAnalysis analysis_;
  ParseLockHold hold_;
};

// `catalog` may be null (no metadata access).
std::unique_ptr<ParameterList> GetParamTypes(std::string_view sql, const SchemaCatalog* catalog, ParseLock& lock,
                                             LockWatchdog watchdog);

// Frees the list and releases its hold of the parse lock ("Leaving critical
// section - ", see parse_lock.h). A null list does nothing.
void FreeParameterList(std::unique_ptr<ParameterList> list);

}  // namespace vlqz::api

#endif  // VLQZ_API_SQL_PARAM_TYPES_H_
