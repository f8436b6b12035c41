#include "api/sql/param_types.h"

#include <cstdint>

#include "platform/log/log.h"

namespace vlqz::api {

namespace {

// Knows no table: lets the analyzer decide sleep mode without metadata.
class NoCatalog : public SchemaCatalog {
 public:
  std::optional<data::TFieldType> ColumnType(std::string_view, std::string_view) const override { return std::nullopt; }
  bool HasTable(std::string_view) const override { return false; }
};

}  // namespace

std::unique_ptr<ParameterList> GetParamTypes(std::string_view sql, const SchemaCatalog* catalog, ParseLock& lock,
                                             LockWatchdog watchdog) {
  // The hold ends when `hold` leaves scope, on every way out.
  ParseLockHold hold = lock.Take(std::move(watchdog));
  const NoCatalog none;
  SqlAnalysis analysis = AnalyzeSql(sql, catalog ? *catalog : none);
  if (analysis.sleep_mode) {
    log::Debug("Unsupported SQL - Sleep mode ON", "");
    return nullptr;
  }
  if (!catalog) return nullptr;
  log::Debug("Paramcount", static_cast<std::int64_t>(analysis.params.size()));
  return std::make_unique<ParameterList>(std::move(analysis));
}

}  // namespace vlqz::api
